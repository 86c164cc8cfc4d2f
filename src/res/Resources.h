// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's resources: dialog templates, the string table and the icon.
#include <QIcon>
#include <QString>

#include "platform/qt/DlgTemplate.h"
#include "res/resource.h"

// The dialog template with `id` (IDD_VENNOR_DIALOG), or nullptr. Any thread.
const DialogTemplate* FindDialogTemplate(int id);

// String resource `id` (IDS_SOCKETS_INIT_FAILED), or an empty string. Any thread.
QString LoadResString(int id);

// Icon resource `id` (IDR_MAINFRAME), or a null icon. UI thread only (QIcon needs the GUI
// application).
QIcon LoadResIcon(int id);
