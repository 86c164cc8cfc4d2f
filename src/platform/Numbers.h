// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QStringView>

// Reads a number the way the C run-time's _wtof does: leading white space skipped, then the
// longest prefix that reads as a decimal or hexadecimal floating number, "inf", "infinity"
// or "nan" (any case, optional sign); 0 when there is none. Independent of the locale.
// Any thread.
double WToF(QStringView text);
