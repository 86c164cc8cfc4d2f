#pragma once
// One list's cells as a JSON line for vennor-cli's terminal view.
#include <QByteArray>

#include "platform/ListCtrl.h"

// {"type":"render","list":<controlId>,"cells":[[["01","#800000","#f0f0f0"],...],...]}:
// every row, every column, each cell as [text, text colour, background colour], UTF-8,
// without a line end. Thread of the list (the UI thread for the window's lists).
QByteArray ListCellsJson(const IListCtrl& list, int controlId);
