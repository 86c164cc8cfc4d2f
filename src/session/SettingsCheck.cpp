// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SettingsCheck.h"

#include <arpa/inet.h>

#include "settings/Settings.h"
#include "web/Fetch.h"

namespace {

bool IsDottedIpv4(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  in_addr addr{};
  return !text.isEmpty() && bytes.size() == text.size() && !bytes.contains('\0') &&
         ::inet_pton(AF_INET, bytes.constData(), &addr) == 1;
}

}  // namespace

QStringList SettingsProblems(const Settings& settings) {
  QStringList problems;
  const QString address = settings.Value(kFeedServerAddress);
  if (address.isEmpty()) problems << QStringLiteral("FeedServerAddress 缺失");
  else if (!IsDottedIpv4(address)) problems << QStringLiteral("FeedServerAddress 不是 IPv4 地址");
  for (const SettingName key : {SettingName(kSnapshotHost), SettingName(kLimitStatsHost), SettingName(kBreadthHost),
                                SettingName(kIndexQuoteHost)}) {
    const QString name = QString::fromLatin1(key.Entry().key);
    const QString host = settings.Value(key).trimmed();
    if (host.isEmpty()) problems << name + QStringLiteral(" 缺失");
    else if (!IsUsableHost(host)) problems << name + QStringLiteral(" 无效");
  }
  return problems;
}
