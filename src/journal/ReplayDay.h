// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A day of the journal played again in the window: which day (checked before the window
// opens, refused with a sentence the trader reads), and the day's frames and overview passes
// in the order they came, read in pieces so that no read stays open for long.
// The pace is ReplayPace's.
//
// Thread contract: ChooseReplayDay may be called from any thread; a ReplayDay belongs to the
// thread of the reader it reads.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "journal/DayEntries.h"
#include "journal/JournalFile.h"

namespace journal {

// Opens the journal at `path` and checks that `*day` (empty: the latest day with frames, then
// set to it) can be played: the file is a journal this program reads and the day has frames.
// False with `refusal` set to why not, in Chinese, naming the file (and `detail` to the
// reader's own words, for the log).
bool ChooseReplayDay(const QString& path, QString* day, QString* refusal, QString* detail = nullptr);

class ReplayDay {
 public:
  struct Item {
    enum class Kind { Frame, Pass };
    Kind kind = Kind::Frame;
    std::int64_t atMs = 0;  // when it was recorded
    StoredFrame frame;      // Kind::Frame
    PassEntry pass;         // Kind::Pass
  };

  // `reader` must outlive the object.
  explicit ReplayDay(JournalReader& reader, QString day, int piece = 256);

  // The next frame or pass in the order they were recorded; the session's events and the
  // alerts are passed over. False at the end of the day (`error` left empty) or when a read
  // failed or `stop` was requested (`error` set; the day ends there, after what came before
  // the row that failed).
  bool Next(Item* item, QString* error, std::stop_token stop = {});

 private:
  JournalReader& m_reader;
  const QString m_day;
  int m_piece;  // rows a read takes; 1 once a read has failed
  std::vector<StoredFrame> m_rows;  // the current piece
  std::size_t m_next = 0;
  std::int64_t m_afterId = 0;
  bool m_lastPiece = false;  // the piece read last was short: no frames after it
  bool m_failed = false;
};

}  // namespace journal
