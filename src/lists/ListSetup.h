// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The five lists' columns and placeholder rows, applied to any list control, so the window
// and vennor-cli show the same lists.
#include "surface/ListCtrl.h"
#include "surface/WindowSurface.h"
#include "trend/Theme.h"  // the template's colour pairs

// Which column of a list holds what its rows are about: the stock's code and name, and the
// figures an alert quotes; -1 where the list has no such column. SetUpList makes the
// columns so, the renderer fills them so, and whoever reads a row (the alerts, the window's
// copy, watch marks and look-ups) finds them here. Any thread.
struct ListColumns {
  int code = -1;
  int name = -1;
  int price = -1;   // 现价
  int gain = -1;    // 收益
  int change = -1;  // 涨幅
};
constexpr ListColumns ColumnsOf(FeedList which) {
  return which == FeedList::Ranking ? ListColumns{1, 2, 3, -1, 4} : ListColumns{0, 1, -1, 2, 3};
}

// Sets up `which` of the five lists on an empty control: redraw off, header colour, columns,
// full-row select, scroll bars hidden, placeholder rows and colours, redraw on. Thread of
// the control.
void SetUpList(IListCtrl& list, FeedList which);
