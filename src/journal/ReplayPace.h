// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pace of a replayed day of the journal: when each frame is due, counted from the start of
// the replay. A frame's time is held to its day (a row's at_ms may be anything), so nothing
// overflows and a whole day replays in at most a day divided by the speed; a time before the
// one before it (a clock set back while recording) is due at once. A pause longer than
// kReplayStep is waited out in steps of kReplayStep, each followed by a line on the log.
//
// Thread contract: an object belongs to the thread that replays; the free function may be
// called from any thread.
#include <QString>
#include <chrono>
#include <cstdint>

namespace journal {

constexpr std::chrono::seconds kReplayStep{60};

class ReplayPace {
 public:
  // `day` as YYYY-MM-DD, a Beijing date (a text that is no day holds times to a single
  // instant); `speed` > 0.
  ReplayPace(const QString& day, double speed);
  // How long after the start the frame recorded at `atMs` is due; never less than the one
  // before.
  std::chrono::milliseconds Due(std::int64_t atMs);

 private:
  std::int64_t m_dayStartMs = 0, m_dayLastMs = 0;
  double m_speed = 1;
  bool m_started = false;
  std::int64_t m_firstMs = 0, m_lastOffsetMs = 0;
};

// When a wait from `now` until `due` wakes next: `due`, or a step of kReplayStep when that
// comes first (the caller logs and waits on).
template <typename TimePoint>
TimePoint NextReplayWake(TimePoint now, TimePoint due) {
  return due - now > kReplayStep ? now + kReplayStep : due;
}

}  // namespace journal
