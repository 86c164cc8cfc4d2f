// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window keeps from one run to the next: where it was, how large, whether
// maximised, the ranking list's sort and the columns of each list (widths, order, hidden). A small JSON file
// under $XDG_STATE_HOME/vennor/, written whole or not at all. Any thread (pure functions and
// files only; the window applies the result on the UI thread).
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <array>

#include "surface/WindowSurface.h"

struct WindowState {
  QRect geometry;  // the window's normal (not maximised) client area on the desktop; empty: none
  bool maximised = false;
  int sortColumn = 0;         // the last clicked heading of the ranking list
  bool sortAscending = true;  // the direction of its sort (true before any click)
  // Per list in FeedList order; an empty list: the template's. Widths by model column: the
  // width the user dragged it to, 0 for the template's width, sharing the list's extra room.
  std::array<QList<int>, kFeedListCount> columnWidths;
  std::array<QList<int>, kFeedListCount> columnOrder;    // model columns left to right
  std::array<QList<int>, kFeedListCount> hiddenColumns;  // model columns not shown, ascending
  int listZoom = 100;  // the lists' text size in percent, one of kListZoomSteps
  bool operator==(const WindowState&) const = default;
};

// $XDG_STATE_HOME/vennor/window.json.
QString WindowStatePath();

// The state in `path`. No file there gives the defaults and no problem. A file that is not
// a regular file, larger than a state file can be, not JSON, or holding a value of the wrong
// type or out of its bounds gives the defaults, and `problem` says why in English for the
// log. `columnCounts` are the lists' column counts: widths must match them, an order must
// hold each of a list's columns once, hidden columns must be distinct columns of the list
// with one left shown, and the sort column must be one of the ranking list's. A file
// without orders or hidden columns reads as the template's order, all shown; one without
// listZoom gives 100.
WindowState ReadWindowState(const QString& path, const std::array<int, kFeedListCount>& columnCounts,
                            QString* problem);

// Writes `state` to `path` (its folder made when missing) through the one file writer: the
// old file stays whole when the write fails, and a link to something other than a regular
// file is refused. False with `problem` set on failure. Any thread.
bool WriteWindowState(const QString& path, const WindowState& state, QString* problem);

// `geometry` (a window inside its frame, whose edges are `frame`) unchanged when the whole
// framed window lies within the available area of one of `screens`; otherwise moved into
// the screen the framed window overlaps most (the first when it overlaps none), and shrunk
// only where it is larger than that screen leaves room for. Empty `screens`: unchanged.
QRect PlaceOnScreens(const QRect& geometry, const QMargins& frame, const QList<QRect>& screens);

// Bounds a kept value must lie within.
inline constexpr int kMaxWindowExtent = 16384;      // pixels, width or height
inline constexpr int kMaxWindowCoordinate = 65536;  // pixels, either way from the origin
inline constexpr int kMaxColumnWidth = 4096;        // pixels
inline constexpr qint64 kMaxWindowStateBytes = 64 * 1024;
// The sizes Ctrl+= and Ctrl+- step the lists' text through, in percent; Ctrl+0 is 100.
inline constexpr int kListZoomSteps[] = {80, 90, 100, 110, 125, 150, 175, 200};
