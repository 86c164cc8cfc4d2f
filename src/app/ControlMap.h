// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place where the window's named targets meet the template's control ids.
#include <atomic>
#include <QString>
#include <optional>

#include "surface/Color.h"
#include "surface/WindowSurface.h"
#include "trend/Theme.h"

// Any thread (pure).
int ControlIdOf(StatusLabel label);
int ControlIdOf(FeedList list);
int TitleIdOf(FeedList list);  // the static above the list that names it
int NoticeBoxId();
std::optional<StatusLabel> StatusLabelOf(int controlId);

// True for the five list titles, which are drawn transparent in the title font.
bool IsListTitle(int controlId);
// The text colour the label `controlId` is drawn in, in `look`: the status bar's rule for
// its labels (grey for those of the `staleSources`, see StatusLabelColor), the theme's text
// colour for the list titles (black in 浅色); nullopt for a control the rule leaves alone.
// Any thread.
std::optional<COLORREF> LabelTextColor(int controlId, const std::atomic<float> (&indexChange)[4],
                                       unsigned staleSources = 0, const Look& look = kTemplateLook);
// What the label `controlId` shows before its text in `look` (StatusLabelMark). Any thread.
QString LabelMark(int controlId, const std::atomic<float> (&indexChange)[4], const Look& look);
// True when the status label `controlId` belongs to one of the `staleSources`. Any thread.
bool LabelStale(int controlId, unsigned staleSources);
// In words the trend an index label is drawn in: "上涨" (red), "下跌" (green) or "平"; empty for
// every other control. Any thread.
QString LabelTrendWord(int controlId, const std::atomic<float> (&indexChange)[4]);
