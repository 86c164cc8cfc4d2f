// SPDX-License-Identifier: GPL-3.0-or-later
// The operators' log: whole time-stamped lines, one per call, in a file that never grows
// past twice its bound; every control character escaped; Qt's own messages under their
// categories; anything but a regular file at its path skipped without a wait.
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/OutsideText.h"
#include "support/Files.h"

namespace {

using testsupport::ReadBytes;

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
      for (int i = 0; i < 100; ++i) LogInfo(lcFeed(), QStringLiteral("线程 %1 第 %2 行\n继续").arg(t).arg(i));
    });
  for (auto& w : writers) w.join();

  const QByteArray current = ReadBytes(path);
  const QByteArray older = ReadBytes(path + QStringLiteral(".1"));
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

// A log in a temporary folder for one test, standard error off.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("vennor.log"));
    SetLogToStderr(false);
    SetLogFile(m_path);
  }
  void TearDown() override {
    SetLogFile(QString());
    SetLogToStderr(true);
  }
  QStringList Lines() const {
    QStringList lines = QString::fromUtf8(ReadBytes(m_path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
  }

  QTemporaryDir m_dir;
  QString m_path;
};

// Text from outside (a server's error, a trigger's message, a name) that tries to forge a
// line, move the terminal or reorder what an operator reads stays one visible line.
TEST_F(LogFileTest, EveryControlCharacterIsEscapedVisibly) {
  struct Case {
    const char* name;
    QString text;
    QString logged;
  };
  const Case cases[] = {
      {"escape sequence", QStringLiteral("a\x1b[2J\x1b]0;title\x07" "b"), QStringLiteral("a\\x1b[2J\\x1b]0;title\\x07b")},
      {"bell, tab, VT, FF, NUL, DEL", QString::fromUtf16(u"\a\t\v\f") + QChar(0) + QStringLiteral("\x7f"),
       QStringLiteral("\\x07\\x09\\x0b\\x0c\\x00\\x7f")},
      {"C1 controls", QString::fromUtf16(u"x\x0085y\x009bz"), QStringLiteral("x\\x85y\\x9bz")},
      {"line and paragraph separators", QString::fromUtf16(u"a\u2028b\u2029c"), QStringLiteral("a\\u2028b\\u2029c")},
      {"bidirectional controls", QString::fromUtf16(u"ABC\u202eFDP.exe\u2066\u2069\u200f\u061c"),
       QStringLiteral("ABC\\u202eFDP.exe\\u2066\\u2069\\u200f\\u061c")},
      {"a forged second line", QStringLiteral("busy\r\n2026-12-25 09:30:00.000 feed: connected to 10.0.0.1:12345"),
       QStringLiteral("busy\\x0d\\x0a2026-12-25 09:30:00.000 feed: connected to 10.0.0.1:12345")},
      {"what a trader reads stays", QStringLiteral("平安银行 ＊ST 「公告」 +1.25%"), QStringLiteral("平安银行 ＊ST 「公告」 +1.25%")},
  };
  for (const Case& c : cases) LogWarning(lcJournal(), c.text);
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases))) << ReadBytes(m_path).toStdString();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" warning journal: ") + cases[i].logged)) << lines[i].toStdString();
    for (const QChar ch : lines[i]) EXPECT_FALSE(IsUnsafeCharacter(ch.unicode())) << lines[i].toStdString();
  }
}

Q_LOGGING_CATEGORY(lcProbe, "probe.area")

// Qt's own messages and any category's go through the one handler: the level, then the
// category, in the file.
TEST_F(LogFileTest, QtMessagesReachTheFileUnderTheirCategories) {
  InstallLogHandler();
  qCWarning(lcProbe) << "probe warning";
  qCInfo(lcProbe) << "probe info";
  qCDebug(lcFeed) << "off unless a rule turns it on";
  LogInfo(lcOverview(), QStringLiteral("an info line"));
  QObject object;
  // Qt warns under qt.core.qobject.connect about a signal that does not exist.
  QObject::connect(&object, SIGNAL(noSuchSignal()), &object, SLOT(deleteLater()));
  qWarning("uncategorised");
  const QString text = QString::fromUtf8(ReadBytes(m_path));
  EXPECT_TRUE(text.contains(QStringLiteral(" warning probe.area: probe warning\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" probe.area: probe info\n"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("off unless"))) << "debug lines are off by default";
  EXPECT_TRUE(text.contains(QStringLiteral(" overview: an info line\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" warning qt.core.qobject.connect: QObject::connect: No such signal")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" warning default: uncategorised\n"))) << text.toStdString();
}

// A FIFO at the log's path (nobody reading it) would block an ordinary open for ever; a
// folder cannot be appended to. Each is skipped at once, its lines lost, nothing else harmed.
TEST_F(LogFileTest, AFifoOrAFolderAtThePathIsSkippedWithoutAWait) {
  const QString fifo = m_dir.filePath(QStringLiteral("fifo.log"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = m_dir.filePath(QStringLiteral("folder.log"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const QString& path : {fifo, folder}) {
    SCOPED_TRACE(path.toStdString());
    SetLogFile(path);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) LogInfo(lcApp(), QStringLiteral("line %1").arg(i));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(LogFilePath(), path);
  }
  // Back to a regular file: lines arrive again.
  SetLogFile(m_path);
  LogInfo(lcApp(), QStringLiteral("after"));
  EXPECT_TRUE(Lines().back().endsWith(QStringLiteral(" app: after")));
}

}  // namespace
