// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Settings.h"

#include "platform/Log.h"
#include "settings/SettingsFile.h"
#include "platform/XdgDirs.h"

// Finds the settings file, loads it into a map from key to text, and converts that text to numbers
// or choice indexes at each read. Loading does not check values against the key table: a bad value
// stays in the map, and Integer and Choice fall back to a default when asked for it. Load goes
// through LoadFile, which keeps the file's problems beside the values.
QString Settings::DefaultPath() {
  const QByteArray override = qgetenv("VENNOR_CONFIG");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  return XdgBaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/vennor/vennor.ini");
}

Settings Settings::Load() { return LoadFile(DefaultPath()); }

Settings Settings::LoadFile(const QString& path) {
  Settings s;
  const SettingsFileRead read = ReadSettingsFile(path);
  if (!read.problem.isEmpty()) {
    LogWarning(lcApp(), QStringLiteral("settings file %1 not read: %2").arg(path, read.logProblem));
    s.m_fileProblems << read.problem;
    // The map is still empty here, so every key reads as missing and the numbers take their
    // defaults.
    return s;
  }
  s.m_values = read.text.Values();
  s.m_fileProblems = read.text.Problems();
  if (!s.m_fileProblems.isEmpty())
    LogWarning(lcApp(), QStringLiteral("settings file %1: %2").arg(path, s.m_fileProblems.join(QStringLiteral("; "))));
  // Unused keys go to the log only; they are not added to the file's problems.
  for (const auto& [section, keys] : read.text.IgnoredKeys())
    LogWarning(lcApp(), QStringLiteral("settings file %1: keys under [%2] are not used: %3")
                            .arg(path, section, keys.join(QStringLiteral(", "))));
  return s;
}

long long Settings::Integer(const QString& key, long long low, long long high, long long fallback) const {
  bool ok = false;
  const long long v = Text(key).trimmed().toLongLong(&ok, 10);
  // Out of range gives the fallback, not the nearest bound: JournalDays=4000 reads as 10, not
  // 3650.
  return ok && v >= low && v <= high ? v : fallback;
}

long long Settings::Integer(WholeSettingKey key) const {
  const SettingKey& k = key.Entry();
  // A text key has low above high, so no number could pass its bounds.
  if (!k.Whole()) return 0;
  return Integer(QString::fromLatin1(k.key), k.low, k.high, k.byDefault.value_or(0));
}

int Settings::Choice(SettingName key) const {
  const QString value = Value(key).trimmed();
  const std::span<const char* const> choices = key.Entry().choices;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (value == QString::fromUtf8(choices[i])) return static_cast<int>(i);
  // The same index as the first choice, so a caller cannot tell an unknown word from that choice.
  return 0;
}

QString Settings::Value(SettingName key) const { return Text(QString::fromLatin1(key.Entry().key)); }

QString Settings::Text(const QString& key) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? QString() : it->second;
}
