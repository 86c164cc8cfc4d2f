// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clock for tests whose time moves only when the test or a wait on it moves it. Skipping
// (the default), a wait ends at once and moves the time to its end, so that a pause of
// seconds costs no wall time and the time read afterwards is exactly the pause later; a wait
// for an event whose condition does not hold is skipped the same way, so a worker that waits
// in a loop spins on a skipping clock. Holding, a wait lasts until the test's Advance takes
// the time past its end, or until its stop. Any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace testsupport {

class FakeClock : public Clock {
 public:
  // 2024-05-06 09:40 in Beijing, a Monday while the market trades.
  static constexpr std::int64_t kTradingMondayMs = 1714959600000;

  enum class Waits { Skip, Hold };
  explicit FakeClock(std::int64_t wallMs = kTradingMondayMs, Waits waits = Waits::Skip)
      : m_wallStartMs(wallMs), m_skipping(waits == Waits::Skip) {}

  std::int64_t NowMs() override;
  std::int64_t SteadyMs() override;
  bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override;
  bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit,
               std::stop_token stop, const std::function<bool()>& done) override;

  // Skipping or holding, as above; a change ends no wait under way.
  void SetWaits(Waits waits);
  // Moves the time (wall and steady) on by `by`, ending the waits it takes past their end.
  void Advance(std::chrono::milliseconds by);
  // Blocks until at least `count` waits are under way on this clock, for at most `limit` of
  // real time; false when they were not.
  bool AwaitWaiting(int count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every wait asked of the clock so far (Sleep's pause, WaitFor's limit), in order.
  std::vector<std::chrono::milliseconds> WaitsAsked() const;

 private:
  const std::int64_t m_wallStartMs;
  mutable std::mutex m_mutex;
  std::condition_variable_any m_changed;  // the time moved or a wait began
  std::int64_t m_elapsedMs = 0;
  bool m_skipping;
  int m_waiting = 0;
  std::vector<std::chrono::milliseconds> m_waits;
};

}  // namespace testsupport
