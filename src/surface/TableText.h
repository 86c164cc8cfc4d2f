// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text of a list for the clipboard and for files: pure, any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The captions on the first line and the row on the second, fields separated by tabs, lines
// by "\n", no line break at the end. A tab or line break inside a field becomes a space (a
// tab-separated field cannot hold one). Empty when every field of the row is empty.
QString RowAsTsv(const QStringList& captions, const QStringList& row);

// The whole list as CSV (RFC 4180): UTF-8 with a byte-order mark (spreadsheet programs read
// the Chinese names right only with it), the captions first, lines ending in CR LF. A field
// holding a comma, a quote or a line break is quoted, its quotes doubled. A field that a
// spreadsheet would run as a formula (=, @, or + or - not followed by a number, also after
// leading white space of any kind: spaces, tabs, U+00A0, U+3000, zero-width spaces) gets a
// leading apostrophe, so a name from the feed cannot become a formula.
QByteArray TableAsCsv(const QStringList& captions, const std::vector<QStringList>& rows);
