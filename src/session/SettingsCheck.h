// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What Login checks of the settings; the settings window checks each field by the same rules.
#include <QString>
#include <QStringList>

class Settings;
struct SettingKey;

// What is wrong with `value` (as read: trimmed) for `key`, without the key's name ("缺失",
// "不是 IPv4 地址", "无效", "应为 1 到 3650 的整数", "应为 浅色 或 深色"); empty when Login can
// use it. A key Login does not check, and a whole number or a choice left empty (its default
// is used), give nothing.
// Any thread (pure).
QString SettingProblem(const SettingKey& key, const QString& value);

// The file's problems (Settings::FileProblems), then the settings that are missing or
// unusable, each named with what is wrong ("FeedServerAddress 缺失", "IndexQuoteHost 无效").
// Any thread (pure).
QStringList SettingsProblems(const Settings& settings);
