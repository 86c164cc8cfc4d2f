// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Sync.h"

// Keeps one flag under the mutex: Set raises it and a successful wait lowers it before unlocking,
// so a Set made while nobody waits is kept, and two in a row release one waiter.
void AutoResetEvent::Set() {
  {
    MutexLock lock(m_mutex);
    m_signalled = true;
  }
  m_cv.notify_one();
}

bool AutoResetEvent::Wait(std::stop_token stop) {
  MutexLock lock(m_mutex);
  if (!m_cv.wait(lock, stop, [this]() REQUIRES(m_mutex) { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}

bool AutoResetEvent::WaitFor(Clock& clock, std::chrono::milliseconds timeout, std::stop_token stop) {
  MutexLock lock(m_mutex);
  if (!clock.WaitFor(m_cv, lock, timeout, std::move(stop), [this]() REQUIRES(m_mutex) { return m_signalled; })) return false;
  m_signalled = false;
  return true;
}
