// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A day of the journal played again in the window: which day (checked before the window
// opens, refused with a sentence the trader reads), and the day's frames and overview passes
// in the order they came, the frames read in pieces so that no read stays open for long.
// The pace is ReplayPace's.
//
// Thread contract: ChooseReplayDay and RecordedPasses may be called from any thread; a
// ReplayDay belongs to the thread of the reader it reads.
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

// Reads a day's overview passes, in order, into `out`; false with `error` set when the read
// failed or `stop` was requested. On the thread that opened `reader`.
using PassReader = std::function<bool(JournalReader& reader, const QString& day, std::vector<PassEntry>* out,
                                      QString* error, std::stop_token stop)>;
// The passes the journal keeps for a day.
PassReader RecordedPasses();

class ReplayDay {
 public:
  struct Item {
    enum class Kind { Frame, Pass };
    Kind kind = Kind::Frame;
    std::int64_t atMs = 0;  // when it was recorded
    StoredFrame frame;      // Kind::Frame
    PassEntry pass;         // Kind::Pass
  };

  // `reader` must outlive the object. `passes` in their recorded order.
  ReplayDay(JournalReader& reader, QString day, std::vector<PassEntry> passes, int piece = 256);

  // The next frame or pass: the frames in receive order, each pass before the first frame
  // recorded after it. False at the end of the day (`error` left empty) or when a read failed
  // (`error` set; the day ends there, after the frames before the row that failed).
  bool Next(Item* item, QString* error);

 private:
  JournalReader& m_reader;
  const QString m_day;
  int m_piece;  // rows a read takes; 1 once a read has failed
  std::vector<PassEntry> m_passes;
  std::size_t m_nextPass = 0;
  std::vector<StoredFrame> m_frames;  // the current piece
  std::size_t m_nextFrame = 0;
  std::int64_t m_afterId = 0;
  bool m_lastPiece = false;  // the piece read last was short: no frames after it
  bool m_failed = false;
};

}  // namespace journal
