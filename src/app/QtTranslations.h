// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts (standard buttons, the file dialog, the edit boxes' context menu) in the
// window's language.

// Installs Qt's Chinese catalogues ("qtbase" for zh_CN) whatever the process locale: the
// window's own texts are Chinese in every locale (C.UTF-8 and en_US included), so Qt's must
// be too. Returns true when installed; on a missing catalogue it logs one line naming the
// package that has it and returns false.
// UI thread only, once a QCoreApplication exists (the translator lives as long as it does).
bool InstallQtTranslations();
