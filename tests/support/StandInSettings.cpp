// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/StandInSettings.h"

namespace testsupport {

SettingLines FeedStandInSettings(const std::string& address) {
  return {{QString::fromLatin1(kFeedServerAddress), QString::fromStdString(address)}};
}

SettingLines QuoteStandInSettings(const std::string& host) {
  SettingLines lines;
  for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost})
    lines.emplace_back(QString::fromLatin1(key), QString::fromStdString(host));
  lines.emplace_back(QString::fromLatin1(kSnapshotTokenFactor), QStringLiteral("3"));
  lines.emplace_back(QString::fromLatin1(kSnapshotGDivisor), QStringLiteral("7"));
  lines.emplace_back(QString::fromLatin1(kIndexQuoteToken), QString::fromLatin1(kStandInToken));
  return lines;
}

void Apply(Settings& settings, const SettingLines& lines) {
  for (const auto& [key, value] : lines) settings.Set(key, value);
}

QByteArray SettingsText(const SettingLines& lines) {
  QByteArray text;
  // Nothing is escaped, so a value must not hold a line break.
  for (const auto& [key, value] : lines) text += (key + QLatin1Char('=') + value + QLatin1Char('\n')).toUtf8();
  return text;
}

}  // namespace testsupport
