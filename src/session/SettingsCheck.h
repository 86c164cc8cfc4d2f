// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What Login checks of the settings.
#include <QStringList>

class Settings;

// The settings that Login needs and that are missing or unusable, each named with what is
// wrong ("FeedServerAddress 缺失", "IndexQuoteHost 无效"). Any thread (pure).
QStringList SettingsProblems(const Settings& settings);
