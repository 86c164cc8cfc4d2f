// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings file as text: read exactly as written and written back with only the edited
// values changed. A line is a blank, a comment (";" or "#" first after leading blanks), a
// section header "[name]" or "key=value"; the value is everything after the first "=",
// trimmed, commas, semicolons, "#" and quotes kept. Keys at the top level and under
// [General] (where QSettings put the top level) are used; keys under any other section are
// kept but not used. A UTF-8 byte-order mark and CR LF line ends are accepted and kept.
//
// Thread contract: a SettingsText is a plain value; any thread, one at a time.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <vector>

class SettingsText {
 public:
  // Reads `bytes` as a settings file. Not UTF-8, or holding a NUL byte: no line is used and
  // Problems() says so.
  static SettingsText Parse(const QByteArray& bytes);

  // The used keys and their values (the last line wins when a key is given twice).
  const std::map<QString, QString>& Values() const { return m_values; }
  // What is wrong with the file's structure, for the status strip (Chinese, one entry per
  // kind): not UTF-8 text, lines that are not key=value, keys given twice. Empty: sound.
  const QStringList& Problems() const { return m_problems; }
  // Keys outside the top level, by section, in file order ("Section" -> "a, b").
  const std::vector<std::pair<QString, QStringList>>& IgnoredKeys() const { return m_ignored; }

  // Sets `key` to `value` (trimmed): the line that gave the key is rewritten in place, keeping
  // what stands before its value; a key not in the file is added at the end of the top level.
  // An empty value for a key not in the file adds nothing. Refused (false) for a value with a
  // line break or a NUL, or a key that is not a plain name.
  bool SetValue(const QString& key, const QString& value);
  // The file's bytes: every line as read (the BOM and the line ends as the file had them)
  // with the values set since.
  QByteArray ToBytes() const;

 private:
  enum class Kind { Blank, Comment, Section, Entry, Broken };
  struct Line {
    Kind kind = Kind::Blank;
    QString text;   // as written, without its line end
    QString key;    // Entry
    QString value;  // Entry, trimmed
    bool used = false;  // Entry at the top level or under [General]
  };
  std::vector<Line> m_lines;
  bool m_bom = false;
  bool m_crlf = false;
  bool m_finalLineEnd = true;
  bool m_text = true;  // false: not text, nothing was split into lines
  QByteArray m_raw;    // the bytes when they were not text
  std::map<QString, QString> m_values;
  QStringList m_problems;
  std::vector<std::pair<QString, QStringList>> m_ignored;
};

// What reading the settings file at a path gave. Any thread.
struct SettingsFileRead {
  bool exists = false;   // something is at the path (false: nothing, the settings are empty)
  QString problem;       // why the file was not read (Chinese, for the strip); empty when read
  QString logProblem;    // the same in English for the log
  SettingsText text;
};

// Reads the file at `path` without ever blocking: only a regular file of at most
// kMaxSettingsFileBytes is read (a FIFO, a device, a folder, a link to something unreadable
// is refused with a problem). Any thread.
inline constexpr std::int64_t kMaxSettingsFileBytes = 1024 * 1024;
SettingsFileRead ReadSettingsFile(const QString& path);
