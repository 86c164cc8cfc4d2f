#pragma once
// The window's text-colour rule for its labels, worked out at every repaint.
#include <atomic>
#include <optional>

#include "platform/Color.h"

// The text colour that the label `controlId` is drawn in, given the four index change
// values (labels 1122, 1124, 1126, 1128 in that order); nullopt for a control whose colour
// the rule leaves alone. The list titles (1113 to 1117) are black. Any thread.
std::optional<COLORREF> LabelTextColor(int controlId, const std::atomic<float> (&indexChange)[4]);
// True for the five list titles, which are drawn transparent in the title font.
bool IsListTitle(int controlId);
