// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sorting the ranking list by a heading click. UI thread only: the click handler and the
// compare function run on the thread that owns the list, so a sort never interleaves with
// a redraw (which also runs there, as one call).
#include <cstdint>

#include "surface/ListCtrl.h"

// Handed through the sort to the compare function.
struct RankingSortContext {
  int sortColumn = 0;
  IListCtrl* list = nullptr;
  bool ascending = true;
};

// Compares two rows by their item data (their pre-sort positions); sortParam is the
// address of a RankingSortContext. Never returns 0.
int CompareRankingRows(std::intptr_t item1, std::intptr_t item2, std::intptr_t sortParam);

// The ranking list's sort state, owned by the window: one direction shared by all columns,
// which starts ascending and is inverted before each sort (so the first click of a run sorts
// descending), and the last clicked column. UI thread only.
class RankingSort {
 public:
  // The body of the column-click handler: stores the column, numbers the rows, inverts the
  // direction, sorts. Returns the notification result (0).
  long OnColumnClick(IListCtrl& ranking, int clickedColumn);

  // Takes up a sort kept from an earlier run: `column` and `ascending` as they were after its
  // last click, the list sorted so. A column outside the list changes nothing (false).
  bool Restore(IListCtrl& ranking, int column, bool ascending);

  bool Ascending() const { return m_sortAscending; }
  int SortColumn() const { return m_sortColumn; }

 private:
  void Sort(IListCtrl& ranking);
  bool m_sortAscending = true;
  int m_sortColumn = 0;
};
