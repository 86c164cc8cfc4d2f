// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's command line: --help, --version and --config FILE, read by QCommandLineParser.
// Qt's own options (one dash, such as -platform NAME) are left to QApplication, and what it
// leaves is rejected. Main thread only, before any other thread starts: --config sets
// VENNOR_CONFIG.
#include <cstdio>

// Before the QApplication exists, so that --help and --version need no display. Removes the
// options it takes from argv (argc follows). Returns the exit status when the program ends
// here (0 after help or version on `out`, 2 after a message on `err`), or -1 to go on.
int ParseWindowOptions(int& argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);

// After QApplication has taken its own options: any argument left was not understood.
// Returns 0 to go on, or 2 after a message on `err`.
int RejectLeftoverArguments(int argc, char** argv, std::FILE* err = stderr);
