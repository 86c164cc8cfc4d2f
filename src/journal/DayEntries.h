// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the journal keeps besides the feed's frames, and what the day's views read back from
// it: the session's own events, each overview pass's status bar and every alert. The writer
// is Journal (Journal.h); the reader is JournalReader (JournalFile.h); the figures of a day
// (DayQuery.h) are worked out from these.
//
// Plain values; any thread.
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "surface/WindowSurface.h"

namespace journal {

// The session's own events.
enum class SessionEvent : std::int32_t {
  Login = 1,         // the trader pressed Login; detail: the feed's address
  Connected = 2,     // a feed connect succeeded
  OutageStart = 3,   // the feed went down (detail: why, as the strip says it)
  OutageEnd = 4,     // it came back
  WindowClosed = 5,  // the window closed (the last entry of a run)
  Replay = 6,        // a replay of `detail` (a day, YYYY-MM-DD) was played; such a run writes nothing else
};

struct EventEntry {
  std::int64_t atMs = 0;  // wall clock, ms since the epoch
  SessionEvent event = SessionEvent::Login;
  QString detail;
};

// One overview pass as the status bar showed it after the pass.
struct PassEntry {
  std::int64_t atMs = 0;
  std::array<QString, kStatusLabelCount> labels;  // StatusLabel order, the labels' texts
  // kIndexStatusLabels order: the change in index points the labels are coloured by (the
  // percentage is in the label's text).
  std::array<float, 4> indexChange{};
  unsigned staleSources = 0;                      // MarketOverview::StaleSources() bits
};

// One alert as the engine raised it (folded or not).
struct AlertEntry {
  std::int64_t atMs = 0;
  QString rule;       // "watched", "ranking_top", "feed_down", "feed_back", "login_summary"
  QString code;       // empty for the feed rules and the summary
  QString name;
  std::int32_t listId = 0;  // 1000..1004; 0 for the feed rules and the summary
  QString listTitle;
  int rank = 0;       // the row, from 1; 0 when none
  QString price;
  QString change;
  QString summary;    // the notification's texts
  QString body;
};

}  // namespace journal
