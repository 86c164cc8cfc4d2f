// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Sync.h"

// Waits on a flag guarded by a mutex, with the stop token passed to the condition variable so that
// a stop request wakes the waiter.
void AutoResetEvent::Set() {
  {
    MutexLock lock(m_mutex);
    m_signalled = true;
  }
  m_cv.notify_one();
}

bool AutoResetEvent::Wait(std::stop_token stop) {
  MutexLock lock(m_mutex);
  // The result is the predicate's last value, so an event already set is still taken, and returns
  // true, after a stop request.
  if (!m_cv.wait(lock, stop, [this]() REQUIRES(m_mutex) { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds timeout, std::stop_token stop) {
  MutexLock lock(m_mutex);
  if (!m_cv.wait_for(lock, stop, timeout, [this]() REQUIRES(m_mutex) { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}

bool InterruptibleSleep(std::chrono::milliseconds duration, std::stop_token stop) {
  Mutex mutex;
  std::condition_variable_any cv;
  MutexLock lock(mutex);
  // The predicate is only the stop request: a spurious wake-up goes back to sleep.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}
