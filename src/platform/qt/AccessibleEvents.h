// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How our controls tell assistive technology about a change, and where a list cell stands
// among its table's children. UI thread only.
class QAccessibleEvent;

// Hands `event` to Qt's accessibility layer (which drops it while no reader listens) and to
// the observer, if one is set.
void RaiseAccessibleEvent(QAccessibleEvent& event);
// For tests, where no reader listens: sees every event our controls raise. Returns the
// previous observer; null removes it.
using AccessibleEventObserver = void (*)(QAccessibleEvent* event);
AccessibleEventObserver SetAccessibleEventObserver(AccessibleEventObserver observer);

// The child index of cell (row, column) in its table's children (row -1: the header): the
// column headers first, then the cells row by row.
int ListChildIndex(int row, int column, int columnCount);
