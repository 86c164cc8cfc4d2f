#include "overview/LabelColors.h"

#include "res/resource.h"

namespace {
COLORREF ChangeColor(float v) {
  if (v > 0) return RGB(255, 0, 0);
  if (v < 0) return RGB(0, 205, 0);
  return RGB(0, 0, 255);  // zero, or not a number
}
}  // namespace

bool IsListTitle(int controlId) {
  return controlId >= IDC_PICK_TITLE1 && controlId <= IDC_RANKING_TITLE;
}

std::optional<COLORREF> LabelTextColor(int controlId, const std::atomic<float> (&indexChange)[4]) {
  switch (controlId) {
    case IDC_PICK_TITLE1: case IDC_PICK_TITLE2: case IDC_PICK_TITLE3: case IDC_PICK_TITLE4:
    case IDC_RANKING_TITLE:
      return RGB(0, 0, 0);
    case IDC_SH_INDEX: return ChangeColor(indexChange[0].load(std::memory_order_relaxed));
    case IDC_SZ_INDEX: return ChangeColor(indexChange[1].load(std::memory_order_relaxed));
    case IDC_SME_INDEX: return ChangeColor(indexChange[2].load(std::memory_order_relaxed));
    case IDC_GEM_INDEX: return ChangeColor(indexChange[3].load(std::memory_order_relaxed));
    case IDC_ADVANCE_COUNT: case IDC_LIMITUP_COUNT: return RGB(255, 0, 0);
    case IDC_DECLINE_COUNT: case IDC_LIMITDOWN_COUNT: return RGB(0, 205, 0);
    case IDC_UNCHANGED_COUNT: return RGB(0, 0, 255);
    default: return std::nullopt;
  }
}
