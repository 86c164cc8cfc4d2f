// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/SessionClock.h"

#include <QDateTime>

#include "platform/Sync.h"

// Reads wall-clock time, which can jump when the system clock is set, and steady time, which never
// goes back and so suits measuring intervals; a sleep can end early through its stop token.
std::int64_t SystemSessionClock::NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

std::int64_t SystemSessionClock::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SystemSessionClock::Sleep(std::chrono::milliseconds pause, std::stop_token stop) {
  return InterruptibleSleep(pause, std::move(stop));
}

SystemSessionClock& SystemSessionClock::Instance() {
  static SystemSessionClock clock;
  return clock;
}
