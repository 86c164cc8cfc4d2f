#pragma once
// The text-colour rule of the status bar's labels, worked out at every repaint.
#include <atomic>

#include "surface/Color.h"
#include "surface/WindowSurface.h"

// The text colour of `label`, given the four index change values (kIndexStatusLabels order): an
// index label by the sign of its change, the counts by what they count. Any thread.
COLORREF StatusLabelColor(StatusLabel label, const std::atomic<float> (&indexChange)[4]);
