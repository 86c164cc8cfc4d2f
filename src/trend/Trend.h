// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one rule for rise and fall: the trend of a change, the colours each trend is drawn
// in, and the word a screen reader says for it. The lists' cells, the status bar's labels
// and the labels' accessible descriptions all take their colours and words from here, so
// what is drawn and what is read never disagree. Pure: any thread.
#include <QString>
#include <cstdint>

#include "surface/Color.h"

enum class Trend : std::uint8_t { Rise, Fall, Flat };

// The trend of a change: above zero a rise, below zero a fall; zero or not a number flat.
constexpr Trend TrendOf(float change) {
  if (change > 0) return Trend::Rise;
  if (change < 0) return Trend::Fall;
  return Trend::Flat;
}

// Red for a rise, green for a fall, blue for flat.
constexpr COLORREF TrendTextColor(Trend trend) {
  switch (trend) {
    case Trend::Rise: return RGB(255, 0, 0);
    case Trend::Fall: return RGB(0, 205, 0);
    case Trend::Flat: return RGB(0, 0, 255);
  }
  return RGB(0, 0, 255);
}

// The background of a list cell in that trend: light grey for a rise, a darker grey for a
// fall. The lists show rise and fall only; flat takes the rise's background.
constexpr COLORREF TrendCellBk(Trend trend) {
  return trend == Trend::Fall ? RGB(229, 229, 229) : RGB(240, 240, 240);
}

// 上涨, 下跌 or 平.
inline QString TrendWord(Trend trend) {
  switch (trend) {
    case Trend::Rise: return QStringLiteral("上涨");
    case Trend::Fall: return QStringLiteral("下跌");
    case Trend::Flat: return QStringLiteral("平");
  }
  return QStringLiteral("平");
}
