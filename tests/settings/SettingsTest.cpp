// SPDX-License-Identifier: GPL-3.0-or-later
// The table of setting keys against the settings reader and config/vennor.ini.example.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <limits>
#include <map>
#include <string>

#include "settings/Settings.h"
#include "support/Files.h"

namespace {

using testsupport::ReadText;

QString SourceFile(const char* relative) {
  return QString::fromLocal8Bit(qgetenv("VENNOR_SOURCE_DIR")) + QLatin1Char('/') + QString::fromLatin1(relative);
}

struct ExampleLine {
  bool commentedOut = false;  // ";Key=value": the key is left at its default
  QString value;
};

// Every "Key=value" and ";Key=value" line of the example, by key; a key given twice is
// reported.
std::map<std::string, ExampleLine> ExampleKeys(const QString& text) {
  std::map<std::string, ExampleLine> keys;
  static const QRegularExpression line(QStringLiteral("^(;?)([A-Za-z]+)=(.*)$"));
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch m = line.match(raw.trimmed());
    if (!m.hasMatch()) continue;
    const std::string key = m.captured(2).toStdString();
    EXPECT_EQ(keys.count(key), 0u) << key << " given twice";
    keys[key] = ExampleLine{!m.captured(1).isEmpty(), m.captured(3)};
  }
  return keys;
}

TEST(SettingKeysTest, TheExampleFileListsExactlyTheTableWithItsDefaults) {
  const QString text = ReadText(SourceFile("config/vennor.ini.example"));
  ASSERT_FALSE(text.isEmpty());
  std::map<std::string, ExampleLine> keys = ExampleKeys(text);
  for (const SettingKey& k : kSettingKeys) {
    const auto it = keys.find(k.key);
    ASSERT_NE(it, keys.end()) << k.key << " is missing from the example";
    if (k.byDefault) {
      // A key with a default is shown commented out, at its default.
      EXPECT_TRUE(it->second.commentedOut) << k.key;
      EXPECT_EQ(it->second.value.toStdString(), std::to_string(*k.byDefault)) << k.key;
    }
    if (k.Choice()) {
      EXPECT_TRUE(it->second.commentedOut) << k.key;
      EXPECT_EQ(it->second.value.toStdString(), k.choices[0]) << k.key;
    }
    keys.erase(it);
  }
  for (const auto& [key, line] : keys) ADD_FAILURE() << key << " is in the example but not in the table";

  // README's settings tables name every key too.
  const QString readme = ReadText(SourceFile("README.md"));
  for (const SettingKey& k : kSettingKeys)
    EXPECT_TRUE(readme.contains(QLatin1Char('`') + QString::fromLatin1(k.key) + QLatin1Char('`'))) << k.key;
}

// The example with every line in force, read by the settings reader: the numbers it holds
// are the table's defaults, and the keys without one read as written.
TEST(SettingKeysTest, TheExampleReadInForceGivesTheTableDefaults) {
  QString text = ReadText(SourceFile("config/vennor.ini.example"));
  ASSERT_FALSE(text.isEmpty());
  text.replace(QRegularExpression(QStringLiteral("^;([A-Za-z]+=)"), QRegularExpression::MultilineOption), QStringLiteral("\\1"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("vennor.ini"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  const Settings settings = Settings::LoadFile(path);
  const std::map<std::string, ExampleLine> keys = ExampleKeys(text);
  for (const SettingKey& k : kSettingKeys) {
    EXPECT_EQ(settings.Value(SettingName(k)).toStdString(), keys.at(k.key).value.toStdString()) << k.key;
    if (k.byDefault) {
      EXPECT_EQ(settings.Integer(WholeSettingKey(k)), *k.byDefault) << k.key;
    }
    if (k.Choice()) {
      EXPECT_EQ(settings.Choice(SettingName(k)), 0) << k.key;
    }
  }
}

// A choice key: each of its words (blanks around it allowed) gives its place; anything else,
// a word of another key included, gives the first.
TEST(SettingKeysTest, ChoicesOutsideTheirWordsGiveTheFirst) {
  for (const SettingKey& k : kSettingKeys) {
    if (!k.Choice()) continue;
    const QString key = QString::fromLatin1(k.key);
    Settings s;
    EXPECT_EQ(s.Choice(SettingName(k)), 0) << k.key << " missing";
    for (std::size_t i = 0; i < k.choices.size(); ++i) {
      s.Set(key, QStringLiteral(" %1 ").arg(QString::fromUtf8(k.choices[i])));
      EXPECT_EQ(s.Choice(SettingName(k)), static_cast<int>(i)) << k.key << "=" << k.choices[i];
    }
    for (const char* bad : {"", "dark", "深", "深色深色", "红涨绿跌,低调", "1"}) {
      if (k.choices.size() > 1 && QString::fromUtf8(bad) == QString::fromUtf8(k.choices[1])) continue;
      s.Set(key, QString::fromUtf8(bad));
      EXPECT_EQ(s.Choice(SettingName(k)), 0) << k.key << "=" << bad;
    }
  }
}

// A whole-number key: its bounds are accepted, anything outside them or not a whole decimal
// number gives its default, and a key without a default reads 0 then.
TEST(SettingKeysTest, WholeNumbersOutsideTheirBoundsGiveTheDefault) {
  for (const SettingKey& k : kSettingKeys) {
    if (!k.Whole()) continue;
    const QString key = QString::fromLatin1(k.key);
    const long long fallback = k.byDefault.value_or(0);
    Settings s;
    EXPECT_EQ(s.Integer(WholeSettingKey(k)), fallback) << k.key << " missing";
    s.Set(key, QString::number(k.low));
    EXPECT_EQ(s.Integer(WholeSettingKey(k)), k.low) << k.key;
    s.Set(key, QStringLiteral(" %1 ").arg(k.high));
    EXPECT_EQ(s.Integer(WholeSettingKey(k)), k.high) << k.key;
    s.Set(key, QString::number(k.low - 1));
    EXPECT_EQ(s.Integer(WholeSettingKey(k)), fallback) << k.key << " below";
    if (k.high < std::numeric_limits<long long>::max()) {
      s.Set(key, QString::number(k.high + 1));
      EXPECT_EQ(s.Integer(WholeSettingKey(k)), fallback) << k.key << " above";
    }
    for (const char* bad : {"", "2.5", "0x10", "12abc", "soon"}) {
      s.Set(key, QString::fromLatin1(bad));
      EXPECT_EQ(s.Integer(WholeSettingKey(k)), fallback) << k.key << "=" << bad;
    }
  }
}

}  // namespace
