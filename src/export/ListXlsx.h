// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A list as an Excel workbook (.xlsx) that spreadsheet programs (Excel, WPS, LibreOffice)
// open with every text as the list shows it.
#include <QString>

#include "surface/ListCtrl.h"

// How one shown text goes into a cell. A plain decimal ("12.03", "-5", "38") becomes a
// number and a percent ("10.03%", "8.8%") the fraction it stands for, each with a number
// format of as many decimals as the text has, so the cell shows exactly the list's text and
// a spreadsheet can sort and sum it. Everything else stays text: a leading zero ("000965",
// "01"), a sign or spaces a number would drop ("-0.00", "+1"), more digits than a
// spreadsheet keeps (over 15 significant), "--", names. Pure, any thread.
struct XlsxCellValue {
  enum class Kind { kText, kNumber, kPercent };
  Kind kind = Kind::kText;
  double number = 0;  // the value stored: a percent as its fraction
  int decimals = 0;   // for the number format
};
XlsxCellValue ClassifyCellText(const QString& text);

// What else WriteListXlsx needs to know of the list.
struct XlsxListOptions {
  QString sheetName;     // cut to what a sheet name may hold; empty: "Sheet1"
  int codeColumn = -1;   // the stock codes: text in every row, whatever they look like
};

// Writes `model` as one sheet: the captions in the header's text colour on the header's
// white as the first row (kept in view when scrolling), then every row, each cell in its own
// text and background colour, its text going in as ClassifyCellText says; the columns as
// wide as the list's. The file appears whole or not at all: written to a temporary file in
// the target's folder, flushed to disk, then renamed over `path` (a symlink is followed; an
// existing file's permissions are kept). On failure nothing is left behind, `*error` (when
// given) says why and false is returned.
// Any thread that may read `model` (the UI thread for the window's lists).
bool WriteListXlsx(const ListCtrlModel& model, const QString& path, const XlsxListOptions& options = {},
                   QString* error = nullptr);
