// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One list's cells as a JSON line for vennor-cli's terminal view.
#include <QByteArray>
#include <cstdio>

#include "surface/ListCtrl.h"

// {"type":"render","list":<controlId>,"cells":[[["01","#800000","#f0f0f0"],...],...]}:
// every row, every column, each cell as [text, text colour, background colour], UTF-8,
// without a line end. Thread of the list (the UI thread for the window's lists).
QByteArray ListCellsJson(const IListCtrl& list, int controlId);

// ListCellsJson, a line end, flushed: one line of vennor-cli's `feed --lists` output.
// Returns false when the stream refused it. Thread of the list.
bool WriteListCellsJsonLine(std::FILE* out, const IListCtrl& list, int controlId);
