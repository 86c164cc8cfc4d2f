// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session and the window that shows it take the program's one clock (platform/Clock.h)
// under the name they give it.
#include "platform/Clock.h"

using ISessionClock = Clock;

// The system's clock, as the session and the window name it. Any thread.
struct SystemSessionClock {
  static Clock& Instance() { return SystemClock(); }
};
