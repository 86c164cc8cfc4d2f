// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text-colour rule of the status bar's labels, worked out at every repaint.
#include <atomic>

#include "overview/MarketOverview.h"
#include "surface/Color.h"
#include "surface/WindowSurface.h"
#include "trend/Theme.h"

// The trend `label` shows, given the four index change values (kIndexStatusLabels order): an
// index label by the sign of its change, the counts by what they count (advances and limit-ups
// rise, declines and limit-downs fall, unchanged is flat). Any thread.
Trend StatusLabelTrend(StatusLabel label, const std::atomic<float> (&indexChange)[4]);
// The text colour of `label` in `look`: the look's stale grey while its source is among
// `staleSources` (MarketOverview::StaleSources), else the colour of its trend (in the
// template's look: kStaleTextColor, red, green, blue). Any thread.
COLORREF StatusLabelColor(StatusLabel label, const std::atomic<float> (&indexChange)[4], unsigned staleSources = 0,
                          const Look& look = kTemplateLook);
// What an index label shows before its text in `look`: the mark of its trend (TrendMark);
// nothing for the counts, whose captions say what they count. Any thread.
QString StatusLabelMark(StatusLabel label, const std::atomic<float> (&indexChange)[4], const Look& look);
