// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text-colour rule of the status bar's labels, worked out at every repaint.
#include <atomic>

#include "overview/MarketOverview.h"
#include "surface/Color.h"
#include "surface/WindowSurface.h"
#include "trend/Trend.h"

// The trend `label` shows, given the four index change values (kIndexStatusLabels order): an
// index label by the sign of its change, the counts by what they count (advances and limit-ups
// rise, declines and limit-downs fall, unchanged is flat). Any thread.
Trend StatusLabelTrend(StatusLabel label, const std::atomic<float> (&indexChange)[4]);
// The text colour of `label`: kStaleTextColor while its source is among `staleSources`
// (MarketOverview::StaleSources), else the colour of its trend. Any thread.
COLORREF StatusLabelColor(StatusLabel label, const std::atomic<float> (&indexChange)[4], unsigned staleSources = 0);
