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
// descending), and the last clicked column. After the first click the list is kept in that
// order: the window sorts it again after every frame (Reapply). UI thread only.
class RankingSort {
 public:
  // The body of the column-click handler: stores the column, numbers the rows, inverts the
  // direction, sorts. Returns the notification result (0).
  long OnColumnClick(IListCtrl& ranking, int clickedColumn);
  // Sorts the rows again by the last clicked column in the last direction, changing neither;
  // nothing before the first click. By 序号 ascending that is the server's order.
  void Reapply(IListCtrl& ranking) const;
  // Takes a kept state: the column and direction of the last sort, and whether one is held.
  // The next click inverts `ascending`. A column outside [0, 13) is refused (false).
  bool SetState(int column, bool ascending, bool sorted);

  bool Ascending() const { return m_sortAscending; }
  int SortColumn() const { return m_sortColumn; }
  bool Sorted() const { return m_sorted; }  // a heading has been clicked (or a state taken)

 private:
  void Sort(IListCtrl& ranking) const;

  bool m_sortAscending = true;
  int m_sortColumn = 0;
  bool m_sorted = false;
};
