// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window keeps from one run to the next: where it was, how large, whether
// maximised, the ranking list's sort and the column widths of each list. A small JSON file
// under $XDG_STATE_HOME/vennor/, written whole or not at all. Any thread (pure functions and
// files only; the window applies the result on the UI thread).
#include <QList>
#include <QRect>
#include <QString>
#include <array>

#include "surface/WindowSurface.h"

struct WindowState {
  QRect geometry;  // the window's normal (not maximised) client area on the desktop; empty: none
  bool maximised = false;
  int sortColumn = 0;         // the last clicked heading of the ranking list
  bool sortAscending = true;  // the direction of its sort (true before any click)
  std::array<QList<int>, kFeedListCount> columnWidths;  // FeedList order; empty: the template's
  int listZoom = 100;  // the lists' text size in percent, one of kListZoomSteps
  bool operator==(const WindowState&) const = default;
};

// $XDG_STATE_HOME/vennor/window.json.
QString WindowStatePath();

// The state in `path`. No file there gives the defaults and no problem. A file that is not
// a regular file, larger than a state file can be, not JSON, or holding a value of the wrong
// type or out of its bounds gives the defaults, and `problem` says why in English for the
// log. `columnCounts` are the lists' column counts: widths must match them, and the sort
// column must be one of the ranking list's. A file without a member (one written before the
// member was kept) gives that member's default.
WindowState ReadWindowState(const QString& path, const std::array<int, kFeedListCount>& columnCounts,
                            QString* problem);

// Writes `state` to `path` (its folder made when missing) through the one file writer: the
// old file stays whole when the write fails, and a link to something other than a regular
// file is refused. False with `problem` set on failure. Any thread.
bool WriteWindowState(const QString& path, const WindowState& state, QString* problem);

// `geometry` where at least a corner of it a person can grab lies on one of `screens`
// (their available areas), unchanged; otherwise moved (and shrunk when larger) into the
// screen it overlaps most, or the first when it overlaps none. Empty `screens`: unchanged.
QRect PlaceOnScreens(const QRect& geometry, const QList<QRect>& screens);

// Bounds a kept value must lie within.
inline constexpr int kMaxWindowExtent = 16384;      // pixels, width or height
inline constexpr int kMaxWindowCoordinate = 65536;  // pixels, either way from the origin
inline constexpr int kMaxColumnWidth = 4096;        // pixels
inline constexpr qint64 kMaxWindowStateBytes = 64 * 1024;
// The sizes Ctrl+= and Ctrl+- step the lists' text through, in percent; Ctrl+0 is 100.
inline constexpr int kListZoomSteps[] = {80, 90, 100, 110, 125, 150, 175, 200};
