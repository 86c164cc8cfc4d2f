// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeClock.h"

namespace testsupport {

namespace {
// Steady readings start well away from zero, as the system's do.
constexpr std::int64_t kSteadyStartMs = 1'000'000;
// How often a held event wait looks at the time again: the event's own notification reaches
// its condition variable, the clock's Advance does not.
constexpr auto kEventLook = std::chrono::milliseconds(1);
}  // namespace

// Wall and steady time share m_elapsedMs, so they move together: 1500 ms on, SteadyMs reads
// 1,001,500.
std::int64_t FakeClock::NowMs() {
  std::lock_guard lock(m_mutex);
  return m_wallStartMs + m_elapsedMs;
}

std::int64_t FakeClock::SteadyMs() {
  std::lock_guard lock(m_mutex);
  return kSteadyStartMs + m_elapsedMs;
}

bool FakeClock::Sleep(std::chrono::milliseconds pause, std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  // The pause is noted before the stop is looked at, so a sleep refused by a stop still shows in
  // WaitsAsked, though no time passes.
  m_waits.push_back(pause);
  if (stop.stop_requested()) return false;
  if (m_skipping) {
    m_elapsedMs += pause.count();
    m_changed.notify_all();
    return true;
  }
  // The end is fixed before the wait is counted and announced, so an Advance made after
  // AwaitWaiting counts in full.
  const std::int64_t end = m_elapsedMs + pause.count();
  ++m_waiting;
  m_changed.notify_all();
  const bool elapsed = m_changed.wait(lock, stop, [&] { return m_elapsedMs >= end; });
  --m_waiting;
  return elapsed;
}

bool FakeClock::WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit,
                        std::stop_token stop, const std::function<bool()>& done) {
  // A condition that already holds is neither recorded nor costs time.
  if (done()) return true;
  std::int64_t end = 0;
  {
    // The caller holds its own lock here, and m_mutex is taken inside it. The block releases
    // m_mutex before the wait, or Advance could not move the time.
    std::lock_guard own(m_mutex);
    m_waits.push_back(limit);
    if (m_skipping) {
      m_elapsedMs += limit.count();
      m_changed.notify_all();
      return false;
    }
    end = m_elapsedMs + limit.count();
    ++m_waiting;
    m_changed.notify_all();
  }
  bool held = false;
  for (;;) {
    if (cv.wait_for(lock, stop, kEventLook, done)) {
      held = true;
      break;
    }
    if (stop.stop_requested()) break;
    std::lock_guard own(m_mutex);
    if (m_elapsedMs >= end) break;
  }
  std::lock_guard own(m_mutex);
  --m_waiting;
  // The condition has the last word: it may have come true just as the time ran out or the stop
  // came.
  return held || done();
}

void FakeClock::SetWaits(Waits waits) {
  std::lock_guard lock(m_mutex);
  m_skipping = waits == Waits::Skip;
}

void FakeClock::Advance(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(m_mutex);
    m_elapsedMs += by.count();
  }
  m_changed.notify_all();
}

bool FakeClock::AwaitWaiting(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_waiting >= count; });
}

std::vector<std::chrono::milliseconds> FakeClock::WaitsAsked() const {
  std::lock_guard lock(m_mutex);
  return m_waits;
}

}  // namespace testsupport
