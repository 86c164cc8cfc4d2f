// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The autostart entry that starts the client with the desktop session (StartWithDesktop):
// $XDG_CONFIG_HOME/autostart/ under the desktop entry's own name. Its text is the installed
// desktop entry when the data folders hold one (it starts the client through its launcher),
// else a small entry that starts this program in the client's data folder.
//
// Thread contract: UI thread only (reads the application's path and the XDG folders).
#include <QByteArray>
#include <QString>

// Where the entry goes.
QString AutostartEntryPath();
// The entry's text; empty when this program's path cannot be written into one (a line break
// in it).
QByteArray AutostartEntryText();
// Writes the entry (`on`, through the one file writer) or removes it. Empty when done, else
// why, in English for the log.
QString ApplyAutostart(bool on);
