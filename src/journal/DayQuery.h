// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The figures of one Beijing day, worked out from the journal: a stock's track through the
// five lists (今日轨迹, `vennor-cli history --summary --code`), the market's day from the
// overview passes (今日市场) and the day's alerts (今日提醒).
//
// Every query reads the journal in pieces (JournalReader::ReadDayAfter), so no read stays
// open long, and ends early with `stop` requested (false, error "已取消"). Queries run on a
// worker, never on the UI thread. Thread contract: the thread that opened the reader.
#include <QString>
#include <array>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "journal/DayEntries.h"
#include "journal/JournalFile.h"
#include "surface/WindowSurface.h"

namespace journal {

// A span of the day with nothing recorded: the window was closed (between a WindowClosed, or
// the last entry of a run, and the next Login) or the feed was down (OutageStart to
// OutageEnd, or to the end of its run). A run is a Login and what follows it up to its
// WindowClosed; one that ended without (a crash) ends at its last entry: for a track any
// row, for the market's day its last pass or event. Replay events are no part of any run.
struct Gap {
  enum class Why { WindowClosed, FeedDown };
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  Why why = Why::WindowClosed;
};

struct TrackEvent {
  std::int64_t atMs = 0;
  bool enter = true;        // false: leave
  std::int32_t listId = 0;  // 1000..1004
  QString listTitle;
  int rank = 0;             // the row it entered at (enter), 0 for leave
};

// The code's rank in the ranking list (0: not in it) and its price there, at one frame.
struct TrackPoint {
  std::int64_t atMs = 0;
  int rank = 0;
  double price = 0.0;  // 0 when not in the list or not a number
};

struct DayTrack {
  QString day;   // YYYY-MM-DD
  QString code;
  QString name;  // from the names given to the query; empty when unknown
  struct Stay {
    std::int32_t listId = 0;
    QString listTitle;
    std::int64_t firstEnterMs = 0;  // 0: never in that list today
    std::int64_t msInList = 0;      // time spent in the list, gaps not counted
    int entries = 0;                // times it entered (after a gap, its first frame there is an entry)
  };
  std::array<Stay, kFeedListCount> stays;  // FeedList order
  int bestRank = 0;    // best (smallest) rank in the ranking list today; 0: never in it
  int latestRank = 0;  // its rank in the day's last ranking frame; 0: not in it
  std::vector<TrackPoint> rankPoints;  // each ranking frame where its rank or price changed, and each entry/leave
  std::vector<TrackEvent> events;      // enter and leave, in order
  std::vector<Gap> gaps;
};

struct MarketDay {
  QString day;
  std::vector<PassEntry> passes;  // in order
  std::vector<Gap> gaps;
};

// `code`: letters and digits, 1 to 6 of them (anything else is refused before the query).
bool IsTrackCode(const QString& code);

// False with `error` set when a read failed or `stop` was requested: the Chinese text a window
// shows (ReadFaultText: "日志损坏", "已取消", ...); the detail goes to the log.
bool ReadTrack(JournalReader& reader, const QString& day, const QString& code, const QString& name, DayTrack* out,
               QString* error, std::stop_token stop = {});
bool ReadMarketDay(JournalReader& reader, const QString& day, MarketDay* out, QString* error,
                   std::stop_token stop = {});
// The day's alerts, newest first.
bool ReadAlerts(JournalReader& reader, const QString& day, std::vector<AlertEntry>* out, QString* error,
                std::stop_token stop = {});
// The day's session events, in order.
bool ReadEvents(JournalReader& reader, const QString& day, std::vector<EventEntry>* out, QString* error,
                std::stop_token stop = {});

}  // namespace journal
