// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts (standard buttons, the edit boxes' context menu) in the window's language.
#include <QLocale>

// Installs Qt's "qtbase" catalogue for `locale` when it is Chinese; the window's own texts are
// Chinese whatever the locale, so no other language is loaded. Returns true when installed;
// prints a line on standard error when the locale is Chinese but the catalogue is missing.
// UI thread only, once a QCoreApplication exists (the translator lives as long as it does).
bool InstallQtTranslations(const QLocale& locale = QLocale::system());
