// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SessionClock.h"

#include <QDateTime>

#include "platform/Sync.h"

// Forwards to Qt's wall clock and to the interruptible wait; NowMs can jump when the system time
// is changed, so Sleep doesn't use it.
std::int64_t SystemSessionClock::NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

bool SystemSessionClock::Sleep(std::chrono::milliseconds pause, std::stop_token stop) {
  return InterruptibleSleep(pause, std::move(stop));
}

SystemSessionClock& SystemSessionClock::Instance() {
  static SystemSessionClock clock;
  return clock;
}
