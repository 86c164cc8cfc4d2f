// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The five lists' columns and placeholder rows, applied to any list control, so the window
// and vennor-cli show the same lists.
#include "surface/ListCtrl.h"
#include "surface/WindowSurface.h"
#include "trend/Theme.h"  // the template's colour pairs

// Sets up `which` of the five lists on an empty control: redraw off, header colour, columns,
// full-row select, scroll bars hidden, placeholder rows and colours, redraw on. Thread of
// the control.
void SetUpList(IListCtrl& list, FeedList which);
