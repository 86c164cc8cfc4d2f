// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status strip of a window that replays a day of the journal: which day, how fast, and
// the recorded time of what it last played, in place of the feed's state. This file only
// works out the text; the window shows it in colours of its own.
#include <QString>

#include "app/StatusStrip.h"
#include "session/Session.h"

// "回放 2024-05-06 ×60 09:31:05", then "· 回放结束" at the day's end, or "· 回放中断: why"
// (a warning) when the journal could not be read on. The recorded time is Beijing time, the
// day's own clock; "--:--:--" before the first frame. Any thread.
StripView BuildReplayStrip(const QString& day, double speed, const ReplayProgress& progress);

// The speed as the strip and the title show it: "×60", "×0.5". Any thread.
QString ReplaySpeedText(double speed);
