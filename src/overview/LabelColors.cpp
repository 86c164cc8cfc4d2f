// SPDX-License-Identifier: GPL-3.0-or-later
#include "overview/LabelColors.h"

// Works out a label's trend and from it the text colour, holding no state: the index changes are
// loaded afresh on every call, and relaxed order is enough because each value is used alone.
Trend StatusLabelTrend(StatusLabel label, const std::atomic<float> (&indexChange)[4]) {
  switch (label) {
    case StatusLabel::ShIndex: return TrendOf(indexChange[0].load(std::memory_order_relaxed));
    case StatusLabel::SzIndex: return TrendOf(indexChange[1].load(std::memory_order_relaxed));
    case StatusLabel::SmeIndex: return TrendOf(indexChange[2].load(std::memory_order_relaxed));
    case StatusLabel::GemIndex: return TrendOf(indexChange[3].load(std::memory_order_relaxed));
    case StatusLabel::Advance: case StatusLabel::LimitUp: return Trend::Rise;
    case StatusLabel::Decline: case StatusLabel::LimitDown: return Trend::Fall;
    case StatusLabel::Unchanged: return Trend::Flat;
  }
  return Trend::Flat;
}

COLORREF StatusLabelColor(StatusLabel label, const std::atomic<float> (&indexChange)[4], unsigned staleSources,
                          const Look& look) {
  if ((staleSources & SourceBit(SourceOf(label))) != 0) return StaleTextColor(look);
  return TrendTextColor(StatusLabelTrend(label, indexChange), look);
}

QString StatusLabelMark(StatusLabel label, const std::atomic<float> (&indexChange)[4], const Look& look) {
  if (!IsIndexLabel(label)) return QString();
  return TrendMark(StatusLabelTrend(label, indexChange), look);
}
