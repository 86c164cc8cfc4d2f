#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "platform/XdgDirs.h"

QString Settings::DefaultPath() {
  const QByteArray override = qgetenv("VENNOR_CONFIG");
  if (!override.isEmpty()) return QString::fromLocal8Bit(override);
  return XdgBaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/vennor/vennor.ini");
}

Settings Settings::Load() { return LoadFile(DefaultPath()); }

Settings Settings::LoadFile(const QString& path) {
  Settings s;
  if (!QFileInfo::exists(path)) return s;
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
