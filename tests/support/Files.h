// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing whole files in a test's own folder. Any thread; the writers report a
// failure through gtest, so call them from a test's thread (or ASSERT_NO_FATAL_FAILURE).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Whole contents of the file at `path`; empty when it cannot be read.
QByteArray ReadBytes(const QString& path);
std::string ReadFile(const std::string& path);
// The file's contents as UTF-8 text; empty when it cannot be read.
QString ReadText(const QString& path);

// Makes (or truncates) the file at `path` and writes `bytes`; a failed open or a short write
// fails the test.
void WriteBytes(const QString& path, const QByteArray& bytes);
void WriteBytes(const QString& path, const std::vector<std::uint8_t>& bytes);
// `text` as UTF-8.
void WriteText(const QString& path, const QString& text);

}  // namespace testsupport
