#pragma once
// Sorting the ranking list by a heading click. UI thread only: the click handler and the
// compare function run on the thread that owns the list, so a sort never interleaves with
// a redraw (which also runs there, as one call).
#include <cstdint>

#include "platform/ListCtrl.h"

// Process-wide direction flag, shared by all columns; starts set and is inverted before
// each sort. Set means ascending.
extern bool s_sortAscending;

// Handed through the sort to the compare function.
struct RankingSortContext {
  int sortColumn = 0;
  IListCtrl* list = nullptr;
};

// Compares two rows by their item data (their pre-sort positions); sortParam is the
// address of a RankingSortContext. Never returns 0.
int CompareRankingRows(std::intptr_t item1, std::intptr_t item2, std::intptr_t sortParam);

// The body of the ranking list's column-click handler: stores the column in `sortColumn`,
// numbers the rows, inverts the direction, sorts. Returns the notification result (0).
long OnRankingColumnClick(IListCtrl& ranking, int clickedColumn, int& sortColumn);
