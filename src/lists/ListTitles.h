// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The titles the window shows above the five lists, for texts that name a list. Any thread.
#include <QString>

#include "surface/WindowSurface.h"

inline QString ListTitle(FeedList which) {
  static const char16_t* const titles[kFeedListCount] = {u"趋势累计300选股", u"热点强势抓板", u"抄底出票就买",
                                                         u"竞价异动选股", u"综合Vennor"};
  return QString::fromUtf16(titles[static_cast<int>(which)]);
}

// The rows each list has (the placeholders of its set-up), in FeedList order.
inline constexpr int kListRows[kFeedListCount] = {6, 6, 4, 4, 20};
