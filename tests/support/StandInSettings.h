// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings that point the client at the bundled stand-ins on a loopback address: as
// Settings for a window or session made in the test, or as the text of a settings file for
// a program started as a process. Any thread.
#include <QByteArray>
#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "settings/Settings.h"

namespace testsupport {

// The port the tests start the quote stand-in on (the feed stand-in's is fixed).
inline constexpr int kQuoteStandInPort = 18080;
// The index-quote token the web settings carry; a test that reads logs looks for it.
inline constexpr const char* kStandInToken = "0123456789abcdef0123456789abcdef";

// Settings keys and values in file order.
using SettingLines = std::vector<std::pair<QString, QString>>;

// The feed stand-in on `address`.
SettingLines FeedStandInSettings(const std::string& address);
// All four web sources at `host` ("address:port"), with the snapshot factors the quote
// stand-in checks and the index token.
SettingLines QuoteStandInSettings(const std::string& host);
// The quote stand-in on `address` at kQuoteStandInPort.
inline SettingLines QuoteStandInSettingsAt(const std::string& address) {
  return QuoteStandInSettings(address + ":" + std::to_string(kQuoteStandInPort));
}

// `lines` set on `settings` in order (a later line wins).
void Apply(Settings& settings, const SettingLines& lines);
// A settings file's text: one "key=value" line each, in order.
QByteArray SettingsText(const SettingLines& lines);

}  // namespace testsupport
