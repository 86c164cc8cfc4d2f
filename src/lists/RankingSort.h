// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sorting the ranking list by a heading click. UI thread only: the click handler and the
// compare function run on the thread that owns the list, so a sort never interleaves with
// a redraw (which also runs there, as one call).
#include <QString>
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

// The same rules as an order for a sorting view: whether a row whose `column` text is t1
// goes before one whose text is t2, ascending (descending is the reverse). Where
// CompareRankingRows orders two keys it agrees with it; keys it calls equal (-1 both ways)
// are equal here, and keep the list's order; a text that reads as NaN goes after every
// number, so that this is a strict weak ordering. Any thread.
bool RankingTextBefore(int column, const QString& t1, const QString& t2);

// The ranking list's sort state, owned by the window: one direction shared by all columns,
// which starts ascending and is inverted before each sort (so the first click of a run sorts
// descending), and the last clicked column. After the first click the list is kept in that
// order: a list control is sorted again after every frame (Reapply); the window's list is
// shown through a view that stays sorted by Click's column and direction. UI thread only.
class RankingSort {
 public:
  // The body of the column-click handler: stores the column, numbers the rows, inverts the
  // direction, sorts. Returns the notification result (0).
  long OnColumnClick(IListCtrl& ranking, int clickedColumn);
  // The same for a list shown through a sorting view: stores the column and inverts the
  // direction, and the view sorts. Returns the notification result (0).
  long Click(int clickedColumn);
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
