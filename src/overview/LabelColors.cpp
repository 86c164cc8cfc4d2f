#include "overview/LabelColors.h"

namespace {
COLORREF ChangeColor(float v) {
  if (v > 0) return RGB(255, 0, 0);
  if (v < 0) return RGB(0, 205, 0);
  return RGB(0, 0, 255);  // zero, or not a number
}
}  // namespace

COLORREF StatusLabelColor(StatusLabel label, const std::atomic<float> (&indexChange)[4]) {
  switch (label) {
    case StatusLabel::ShIndex: return ChangeColor(indexChange[0].load(std::memory_order_relaxed));
    case StatusLabel::SzIndex: return ChangeColor(indexChange[1].load(std::memory_order_relaxed));
    case StatusLabel::SmeIndex: return ChangeColor(indexChange[2].load(std::memory_order_relaxed));
    case StatusLabel::GemIndex: return ChangeColor(indexChange[3].load(std::memory_order_relaxed));
    case StatusLabel::Advance: case StatusLabel::LimitUp: return RGB(255, 0, 0);
    case StatusLabel::Decline: case StatusLabel::LimitDown: return RGB(0, 205, 0);
    case StatusLabel::Unchanged: return RGB(0, 0, 255);
  }
  return RGB(0, 0, 0);
}
