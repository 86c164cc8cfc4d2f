// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "platform/Log.h"
#include "platform/RegularFile.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <fcntl.h>

namespace {
// Far above any real settings file.
constexpr std::int64_t kMaxSettingsFileBytes = 1024 * 1024;
}  // namespace

QString Settings::DefaultPath() {
  const QByteArray override = qgetenv("VENNOR_CONFIG");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  return XdgBaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/vennor/vennor.ini");
}

Settings Settings::Load() { return LoadFile(DefaultPath()); }

Settings Settings::LoadFile(const QString& path) {
  Settings s;
  {
    // Only a regular file of a sane size is read: a FIFO would block the open (and with it
    // the window's start), a device or a huge file would be read without end. The check
    // opens without blocking and looks at what it opened; QSettings then reads the file.
    const RegularFile file = OpenRegularFile(path, O_RDONLY);
    if (!file.Ok()) {
      if (file.error != ENOENT)
        LogWarning(lcApp(), QStringLiteral("settings file %1 not read: %2").arg(path, file.problem));
      return s;
    }
    if (file.size > kMaxSettingsFileBytes) {
      LogWarning(lcApp(), QStringLiteral("settings file %1 not read: %2 bytes, over the %3 a settings file may have")
                              .arg(path)
                              .arg(file.size)
                              .arg(kMaxSettingsFileBytes));
      return s;
    }
  }
  QSettings ini(path, QSettings::IniFormat);
  for (const QString& key : ini.allKeys()) {
    // Keys at the top level only; QSettings files them under "General".
    s.m_values[key] = ini.value(key).toString();
  }
  return s;
}

long long Settings::Integer(const QString& key, long long low, long long high, long long fallback) const {
  bool ok = false;
  const long long v = Text(key).trimmed().toLongLong(&ok, 10);
  return ok && v >= low && v <= high ? v : fallback;
}

long long Settings::Integer(WholeSettingKey key) const {
  const SettingKey& k = key.Entry();
  if (!k.Whole()) return 0;
  return Integer(QString::fromLatin1(k.key), k.low, k.high, k.byDefault.value_or(0));
}

QString Settings::Value(SettingName key) const { return Text(QString::fromLatin1(key.Entry().key)); }

QString Settings::Text(const QString& key) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? QString() : it->second;
}
