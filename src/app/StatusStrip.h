// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one-line status strip below the window's controls: the feed's state, the time of the
// last frame and of the last status-bar update, stale data, failing sources and settings
// problems. This file only works out the text; the window shows it.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "feed/FeedReceiver.h"
#include "overview/MarketOverview.h"
#include "session/SettingsCheck.h"
#include "settings/Settings.h"

struct StripView {
  QString text;
  bool warning = false;  // stale data, an outage, failing sources or a settings problem
  bool operator==(const StripView&) const = default;
};

struct StripInputs {
  bool loggedIn = false;
  bool loginStopped = false;  // Login was stopped for want of settings (the settings window cancelled)
  FeedStatus feed;
  OverviewStatus overview;
  QStringList settingsProblems;  // from SettingsProblems
  QString settingsPath;
  int staleAfterSeconds = static_cast<int>(SettingDefault(kStaleAfterSeconds));
  QString journalProblem;  // why the journal stopped ("磁盘已满"); empty while it works or is off
  bool journalPaused = false;  // it reached its bound on disk use (journalProblem says so)
  std::int64_t nowMs = 0;  // wall clock
};

// Any thread (pure). A source shows as failing once it has failed three passes in a row.
StripView BuildStrip(const StripInputs& in);

// StaleAfterSeconds, with the bounds and default of kSettingKeys. Any thread.
int StaleAfterSeconds(const Settings& settings);
