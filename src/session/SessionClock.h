// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session's sense of time: the wall clock it reads and the pauses of its schedule. The
// system one reads the real clock and really waits; tests give their own so that a day's
// schedule runs without waiting for it.
#include <chrono>
#include <cstdint>
#include <stop_token>

class ISessionClock {
 public:
  virtual ~ISessionClock() = default;
  // Any thread. Milliseconds since the epoch.
  virtual std::int64_t NowMs() = 0;
  // Any thread. Waits `pause`, or less when `stop` is requested; true when the whole pause
  // elapsed, false when it was cut short.
  virtual bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) = 0;
};

// QDateTime's wall clock and InterruptibleSleep. Any thread (it has no state).
class SystemSessionClock : public ISessionClock {
 public:
  std::int64_t NowMs() override;
  bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override;
  static SystemSessionClock& Instance();
};
