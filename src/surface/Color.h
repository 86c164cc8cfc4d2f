// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colours as the window system packs them: 0x00BBGGRR.
#include <QString>
#include <cstdint>

using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xff) | ((g & 0xff) << 8) | ((b & 0xff) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xff); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xff); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xff); }

// "#rrggbb", lower case. Any thread.
inline QString ColorHex(COLORREF c) {
  return QString::asprintf("#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
}

// The system's window-text and window colours, which a new list row starts with.
constexpr COLORREF kWindowTextColor = RGB(0, 0, 0);
constexpr COLORREF kWindowColor = RGB(255, 255, 255);

// Stale texts (a list while the feed is down or quiet, a status label
// whose source keeps failing): a grey that reads as old yet keeps 4.5:1 contrast on white.
constexpr COLORREF kStaleTextColor = RGB(118, 118, 118);
