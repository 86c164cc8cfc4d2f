// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one sense of time: the wall clock it reads, a steady clock for how long
// something lasted, and every wait that lasts a while (pauses, and waits for an event with a
// time limit). Each component is handed a Clock; SystemClock() reads the real clocks and
// really waits, while tests hand in one whose time moves only as they say, so that a retry
// pause of seconds passes in no wall time at all.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "platform/ThreadAnnotations.h"

class Clock {
 public:
  virtual ~Clock() = default;
  // Any thread. Milliseconds since the epoch.
  virtual std::int64_t NowMs() = 0;
  // Any thread. Milliseconds of a clock that a change of the wall clock does not move; only
  // differences between two readings mean anything.
  virtual std::int64_t SteadyMs() = 0;
  // Any thread. Waits `pause`, or less when `stop` is requested; true when the whole pause
  // elapsed, false when it was cut short.
  virtual bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) = 0;
  // Any thread, with `lock` held: the lock `cv` waits with. Waits until `done` holds, `limit`
  // has passed or `stop` is requested, and returns what `done` says then. `done` is called
  // with the lock held; whoever makes it true notifies `cv`.
  virtual bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit,
                       std::stop_token stop, const std::function<bool()>& done) = 0;

  // Milliseconds from steady reading `since` to now, never negative.
  std::int64_t SteadySince(std::int64_t since) {
    const std::int64_t now = SteadyMs();
    return now > since ? now - since : 0;
  }
};

// QDateTime's wall clock, std::chrono::steady_clock and condition-variable waits. Any thread
// (it has no state); it lives as long as the program.
Clock& SystemClock();
