// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsFile.h"

#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>

#include "platform/RegularFile.h"

namespace {

// Turns the bytes of a settings file into lines and used key values, lets single values be
// changed, and turns the lines back into bytes. ReadSettingsFile reads the file under a size limit
// and hands the bytes to Parse, which keeps each line's text beside what it understood of it.
// SetValue changes a line's text and the value map together so that they agree, while ToBytes
// joins the texts alone. Bytes that are not text bypass the lines: they are kept whole, SetValue
// refuses to edit them and ToBytes returns them unchanged.
const QByteArray kBom("\xEF\xBB\xBF", 3);
const QString kTopLevelSection = QStringLiteral("General");

// "第 3 行", "第 3、7 行", "第 3、7、9 等 5 行": a few line numbers and how many there are.
QString LineNumbers(const QList<int>& numbers) {
  QStringList first;
  for (qsizetype i = 0; i < numbers.size() && i < 3; ++i) first << QString::number(numbers[i]);
  QString text = QStringLiteral("第 ") + first.join(QStringLiteral("、"));
  // The number after 等 counts the whole list, the three shown included.
  if (numbers.size() > 3) text += QStringLiteral(" 等 %1").arg(numbers.size());
  return text + QStringLiteral(" 行");
}

// Refuses what would make a "key=value" line read back differently: a leading ";" or "#" makes it
// a comment, and "a=b" would come back as key "a". Blanks inside a key are refused too, though
// Parse accepts them in a file's own keys.
bool PlainKey(const QString& key) {
  if (key.isEmpty() || key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('#')) ||
      key.startsWith(QLatin1Char('[')))
    return false;
  for (const QChar c : key)
    if (c == QLatin1Char('=') || c.isSpace() || c.category() == QChar::Other_Control) return false;
  return true;
}

}  // namespace

SettingsText SettingsText::Parse(const QByteArray& bytes) {
  SettingsText t;
  QByteArray body = bytes;
  if (body.startsWith(kBom)) {
    t.m_bom = true;
    body.remove(0, kBom.size());
  }
  // ConvertInitialBom keeps a second byte-order mark as a character instead of dropping it, so
  // ToBytes can write it back.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder(body);
  if (decoder.hasError() || body.contains('\0')) {
    t.m_text = false;
    t.m_raw = bytes;
    t.m_problems << QStringLiteral("设置文件不是 UTF-8 文本");
    return t;
  }
  // The first line end decides the style for the whole file. The test firstEnd > 0 keeps the
  // look-back inside a text that starts with a line feed.
  const qsizetype firstEnd = text.indexOf(QLatin1Char('\n'));
  t.m_crlf = firstEnd > 0 && text.at(firstEnd - 1) == QLatin1Char('\r');
  QStringList raw = text.split(QLatin1Char('\n'));
  // A closing line feed leaves one extra empty piece: "a\nb\n" splits into "a", "b" and "". It is
  // dropped and remembered as a flag; an empty file ends up with no lines.
  t.m_finalLineEnd = raw.last().isEmpty();
  if (t.m_finalLineEnd) raw.removeLast();

  bool inUsed = true;  // the top level, or a [General] section
  QString section;
  QList<int> broken;
  std::map<QString, QList<int>> seen;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    Line line;
    line.text = raw[i];
    if (line.text.endsWith(QLatin1Char('\r'))) line.text.chop(1);
    const QString trimmed = line.text.trimmed();
    const int number = static_cast<int>(i) + 1;
    if (trimmed.isEmpty()) {
      line.kind = Kind::Blank;
    } else if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'))) {
      line.kind = Kind::Comment;
    } else if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      line.kind = Kind::Section;
      section = trimmed.mid(1, trimmed.size() - 2).trimmed();
      // The match is exact and case-sensitive. A later [General] switches use back on after other
      // sections.
      inUsed = section == kTopLevelSection;
    } else if (const qsizetype eq = trimmed.indexOf(QLatin1Char('=')); eq > 0) {
      line.kind = Kind::Entry;
      // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". The key cannot be
      // empty, because a line starting with "=" counts as broken.
      line.key = trimmed.left(eq).trimmed();
      line.value = trimmed.mid(eq + 1).trimmed();
      line.used = inUsed;
      if (inUsed) {
        t.m_values[line.key] = line.value;
        seen[line.key] << number;
      } else {
        // Only the latest group is compared, so entries under [A], [B] and [A] again give three
        // groups in file order.
        if (t.m_ignored.empty() || t.m_ignored.back().first != section) t.m_ignored.emplace_back(section, QStringList());
        if (!t.m_ignored.back().second.contains(line.key)) t.m_ignored.back().second << line.key;
      }
    } else {
      line.kind = Kind::Broken;
      broken << number;
    }
    t.m_lines.push_back(std::move(line));
  }
  if (!broken.isEmpty()) t.m_problems << QStringLiteral("设置文件%1不是 键=值").arg(LineNumbers(broken));
  for (const auto& [key, numbers] : seen)
    if (numbers.size() > 1) t.m_problems << QStringLiteral("%1 写了 %2 次 (%3)").arg(key).arg(numbers.size()).arg(LineNumbers(numbers));
  return t;
}

bool SettingsText::SetValue(const QString& key, const QString& value) {
  if (!m_text || !PlainKey(key)) return false;
  if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.contains(QChar(0)) ||
      value.contains(QChar::LineSeparator) || value.contains(QChar::ParagraphSeparator))
    return false;
  // Parse trims values too, so the map holds what a reread would give.
  const QString v = value.trimmed();
  // The line the value was read from: the last used one of the key.
  for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
    if (it->kind != Kind::Entry || !it->used || it->key != key) continue;
    // What stands before the value (indent, the key, "=", blanks) stays as written.
    const qsizetype eq = it->text.indexOf(QLatin1Char('='));
    // For "  width = 5" this stops at the "5", so "  width = " survives and only the rest is
    // replaced.
    qsizetype at = eq + 1;
    while (at < it->text.size() && it->text.at(at).isSpace()) ++at;
    it->text = it->text.left(at) + v;
    it->value = v;
    m_values[key] = v;
    return true;
  }
  // A missing key and an empty value count as success, but no line is written.
  if (v.isEmpty()) return true;
  // A new key goes after the last used entry, or else before the first section that is not
  // used (where it would stop being top level), or else at the end.
  std::size_t insertAt = m_lines.size();
  bool found = false;
  for (std::size_t i = m_lines.size(); i-- > 0;) {
    if (m_lines[i].kind == Kind::Entry && m_lines[i].used) {
      insertAt = i + 1;
      found = true;
      break;
    }
  }
  if (!found) {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      const QString trimmed = m_lines[i].text.trimmed();
      if (m_lines[i].kind == Kind::Section && trimmed.mid(1, trimmed.size() - 2).trimmed() != kTopLevelSection) {
        insertAt = i;
        break;
      }
    }
  }
  // A line added at the end gets a line end even if the file had none there.
  if (insertAt == m_lines.size()) m_finalLineEnd = true;
  Line line;
  line.kind = Kind::Entry;
  line.key = key;
  line.value = v;
  line.used = true;
  line.text = key + QLatin1Char('=') + v;
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
  m_values[key] = v;
  return true;
}

QByteArray SettingsText::ToBytes() const {
  if (!m_text) return m_raw;
  const QString eol = m_crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
  QString text;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    text += m_lines[i].text;
    // The last line gets a line end only if the flag says so; the others need one as separator.
    if (i + 1 < m_lines.size() || m_finalLineEnd) text += eol;
  }
  QByteArray bytes = m_bom ? kBom : QByteArray();
  bytes += text.toUtf8();
  return bytes;
}

// On failure the text member stays a default, empty SettingsText that still accepts SetValue, so
// callers must look at problem to tell an unread file from an empty one. Content that is not UTF-8
// leaves problem empty and is reported by text.Problems() instead.
SettingsFileRead ReadSettingsFile(const QString& path) {
  SettingsFileRead read;
  const RegularFile file = OpenRegularFile(path, O_RDONLY);
  if (!file.Ok()) {
    // Nothing there (or a file where a folder of the path should be): empty settings.
    if ((file.error == ENOENT || file.error == ENOTDIR) && !file.notRegular) return read;
    // Set on failure too, so that an unreadable file is not taken for a missing one.
    read.exists = true;
    read.logProblem = file.problem;
    if (file.notRegular) read.problem = QStringLiteral("设置文件不是普通文件");
    else if (file.error == EACCES || file.error == EPERM) read.problem = QStringLiteral("设置文件无权读取");
    else read.problem = QStringLiteral("设置文件无法读取 (%1)").arg(file.problem);
    return read;
  }
  read.exists = true;
  QByteArray bytes;
  bool tooLarge = false;
  if (!ReadAllBounded(file, kMaxSettingsFileBytes, bytes, &tooLarge)) {
    if (tooLarge) {
      read.problem = QStringLiteral("设置文件超过 %1 MiB").arg(kMaxSettingsFileBytes / (1024 * 1024));
      read.logProblem = QStringLiteral("over the %1 bytes a settings file may have").arg(kMaxSettingsFileBytes);
    } else {
      read.problem = QStringLiteral("设置文件无法读取");
      read.logProblem = QStringLiteral("read failed");
    }
    return read;
  }
  read.text = SettingsText::Parse(bytes);
  return read;
}
