// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SettingsCheck.h"

#include <arpa/inet.h>

#include <cstdint>
#include <limits>

#include "settings/Settings.h"
#include "web/Fetch.h"

namespace {

// Turns settings into Chinese problem texts, where an empty text means nothing is wrong.
// SettingsProblems starts with what was wrong with the file itself, then puts the value of each
// key in the table through SettingProblem. That picks one rule per key: by name for the feed
// address and the hosts, then by the entry's kind for choices and whole numbers.
bool IsDottedIpv4(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  in_addr addr{};
  return !text.isEmpty() && bytes.size() == text.size() && !bytes.contains('\0') &&
         ::inet_pton(AF_INET, bytes.constData(), &addr) == 1;
}

bool IsHostKey(std::string_view key) {
  return key == kSnapshotHost || key == kLimitStatsHost || key == kBreadthHost || key == kIndexQuoteHost;
}

}  // namespace

QString SettingProblem(const SettingKey& key, const QString& value) {
  const std::string_view name = key.key;
  if (name == kFeedServerAddress) {
    if (value.isEmpty()) return QStringLiteral("缺失");
    if (!IsDottedIpv4(value)) return QStringLiteral("不是 IPv4 地址");
    return {};
  }
  if (IsHostKey(name)) {
    const QString host = value.trimmed();
    if (host.isEmpty()) return QStringLiteral("缺失");
    if (!IsUsableHost(host)) return QStringLiteral("无效");
    return {};
  }
  if (key.Choice() && !value.trimmed().isEmpty()) {
    QStringList words;
    for (const char* choice : key.choices) {
      if (value.trimmed() == QString::fromUtf8(choice)) return {};
      words << QString::fromUtf8(choice);
    }
    // Two choices read "应为 浅色 或 深色", three "应为 红涨绿跌、绿涨红跌 或 低调". A choice key has at least one
    // word, so there is one to take.
    const QString last = words.takeLast();
    return QStringLiteral("应为 %1 或 %2").arg(words.join(QStringLiteral("、")), last);
  }
  if (key.Whole() && !value.trimmed().isEmpty()) {
    bool ok = false;
    const long long v = value.trimmed().toLongLong(&ok, 10);
    // A number too large for long long clears ok as well, so it is reported like any other text
    // that is not in range.
    if (ok && v >= key.low && v <= key.high) return {};
    // The int64 maximum as upper bound counts as no bound, so the text names only the lower one.
    if (key.high == std::numeric_limits<std::int64_t>::max())
      return key.low == 1 ? QStringLiteral("应为正整数") : QStringLiteral("应为不小于 %1 的整数").arg(key.low);
    return QStringLiteral("应为 %1 到 %2 的整数").arg(key.low).arg(key.high);
  }
  return {};
}

QStringList SettingsProblems(const Settings& settings) {
  QStringList problems = settings.FileProblems();
  for (const SettingKey& key : kSettingKeys) {
    const QString problem = SettingProblem(key, settings.Value(SettingName(key)));
    if (!problem.isEmpty()) problems << QString::fromLatin1(key.key) + QLatin1Char(' ') + problem;
  }
  return problems;
}
