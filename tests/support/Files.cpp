// SPDX-License-Identifier: GPL-3.0-or-later
#include "Files.h"

#include <QFile>
#include <gtest/gtest.h>

namespace testsupport {

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string ReadFile(const std::string& path) { return ReadBytes(QString::fromStdString(path)).toStdString(); }

QString ReadText(const QString& path) { return QString::fromUtf8(ReadBytes(path)); }

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A failed ASSERT is recorded but leaves just this function; the calling test goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
  // QFile buffers writes, so an error may show up only when the bytes are flushed.
  ASSERT_TRUE(file.flush()) << path.toStdString();
}

void WriteBytes(const QString& path, const std::vector<std::uint8_t>& bytes) {
  // The QByteArray takes its own copy of the bytes.
  WriteBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void WriteText(const QString& path, const QString& text) { WriteBytes(path, text.toUtf8()); }

}  // namespace testsupport
