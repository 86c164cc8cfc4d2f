// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting primitives whose every wait ends when a stop is requested, so that no worker
// can hold up teardown.
#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Auto-reset event: Set wakes one waiter (or the next one to wait) and resets itself as it
// releases it, so every Set before a wake-up is folded into that one wake-up. Any thread.
class AutoResetEvent {
 public:
  void Set();
  // Blocks until the event is set (true, and the event is reset) or stop is requested
  // (false).
  bool Wait(std::stop_token stop);
  // Same, with a time limit that `clock` measures; false on time-out or stop.
  bool WaitFor(Clock& clock, std::chrono::milliseconds timeout, std::stop_token stop);

 private:
  Mutex m_mutex;
  std::condition_variable_any m_cv;
  bool m_signalled GUARDED_BY(m_mutex) = false;
};
