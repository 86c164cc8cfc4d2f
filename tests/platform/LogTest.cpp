// The operators' log: whole time-stamped lines, one per call, in a file that never grows
// past twice its bound.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/Log.h"

namespace {

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LogTest, LinesAreWholeStampedAndTheFileStaysBounded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("state/vennor/vennor.log"));  // folders made on demand
  SetLogToStderr(false);
  SetLogFile(path, 4096);
  // Four threads at once: every line arrives whole.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 100; ++i) LogLine("feed", QStringLiteral("线程 %1 第 %2 行\n继续").arg(t).arg(i));
    });
  for (auto& w : writers) w.join();

  const QByteArray current = Read(path);
  const QByteArray older = Read(path + QStringLiteral(".1"));
  EXPECT_LE(current.size(), 4096);
  EXPECT_LE(older.size(), 4096);
  EXPECT_GT(older.size(), 0) << "the bound was passed, so the file moved aside";
  for (const QByteArray& text : {current, older}) {
    const QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(lines.back().isEmpty()) << "ends with a whole line";
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
      const QString line = QString::fromUtf8(lines[i]);
      // "2026-12-23 10:05:01.123 feed: 线程 1 第 2 行\x0a继续": the line break inside is escaped.
      ASSERT_EQ(line.size() > 24 ? line.mid(23, 7) : QString(), QStringLiteral(" feed: ")) << line.toStdString();
      EXPECT_TRUE(line.endsWith(QStringLiteral("行\\x0a继续"))) << line.toStdString();
    }
  }
  SetLogFile(QString());
  SetLogToStderr(true);
}

}  // namespace
