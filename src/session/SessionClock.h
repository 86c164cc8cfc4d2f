// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sense of time of the session and of the window that shows it: the wall clock they read,
// a steady clock for how long something lasted, and the pauses of the schedule. The system
// one reads the real clocks and really waits; tests give their own so that a day's schedule
// runs without waiting for it, or the window sees the hour a case needs.
#include <chrono>
#include <cstdint>
#include <stop_token>

class ISessionClock {
 public:
  virtual ~ISessionClock() = default;
  // Any thread. Milliseconds since the epoch.
  virtual std::int64_t NowMs() = 0;
  // Any thread. Milliseconds of a clock that a change of the wall clock does not move; only
  // differences between two readings mean anything.
  virtual std::int64_t SteadyMs() = 0;
  // Any thread. Waits `pause`, or less when `stop` is requested; true when the whole pause
  // elapsed, false when it was cut short.
  virtual bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) = 0;
};

// QDateTime's wall clock, std::chrono::steady_clock and InterruptibleSleep. Any thread (it
// has no state).
class SystemSessionClock : public ISessionClock {
 public:
  std::int64_t NowMs() override;
  std::int64_t SteadyMs() override;
  bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override;
  static SystemSessionClock& Instance();
};
