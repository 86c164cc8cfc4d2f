// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one-line status strip below the window's controls: the feed's state, the time of the
// last frame and of the last status-bar update, stale data, failing sources and settings
// problems. This file only works out the text; the window shows it.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "exchange/ExchangeCalendar.h"
#include "feed/FeedReceiver.h"
#include "overview/MarketOverview.h"
#include "session/SettingsCheck.h"
#include "settings/Settings.h"

// How long the strip shows the latest alert, by the exchange's clock.
inline constexpr std::int64_t kAlertShownMs = 60000;

struct StripView {
  QString text;
  bool warning = false;  // stale data, an outage, failing sources or a settings problem
  ExchangePhase phase = ExchangePhase::NonTradingDay;  // the exchange's, at nowMs
  // The feed is reconnecting, or quiet past staleAfterSeconds in a phase in which it must
  // not be: what the lists show is old.
  bool listsStale = false;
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
  // How long the feed has been quiet by a clock that a change of the wall clock does not
  // move (0: unknown). The quiet is the longer of this and the wall clock's, so a clock set
  // back does not hide a silent feed.
  std::int64_t steadyQuietMs = 0;
  // The latest alert's summary and when it came (wall clock): shown for kAlertShownMs.
  QString alertSummary;
  std::int64_t alertAtMs = 0;
  // Which dates trade; null: weekdays only. Must outlive the call.
  const ExchangeCalendar* calendar = nullptr;
};

// Any thread. A source shows as failing once it has failed three passes in a row. Times are
// Beijing time, each marked 北京时间 when the machine's zone is not UTC+8 at that instant;
// the only outside state read is the machine's zone.
StripView BuildStrip(const StripInputs& in);

// StaleAfterSeconds, with the bounds and default of kSettingKeys. Any thread.
int StaleAfterSeconds(const Settings& settings);
