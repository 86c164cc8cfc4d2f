// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's command line: --help, --version, --config FILE and --replay [--date DAY]
// [--speed X], read by QCommandLineParser.
// Qt's own options (one dash, such as -platform NAME) are left to QApplication, and what it
// leaves is rejected. Main thread only, before any other thread starts: --config sets
// VENNOR_CONFIG.
#include <QString>
#include <cstdio>

// What --replay asks for. Plain value; any thread.
struct ReplayRequest {
  static constexpr double kLowestSpeed = 0.1;
  static constexpr double kHighestSpeed = 1000;
  bool on = false;
  QString day;         // YYYY-MM-DD; empty: the journal's latest day
  double speed = 1;    // the recorded pace divided by this, kLowestSpeed..kHighestSpeed
};

// Before the QApplication exists, so that --help and --version need no display. Removes the
// options it takes from argv (argc follows). Returns the exit status when the program ends
// here (0 after help or version on `out`, 2 after a message on `err`), or -1 to go on, with
// `replay` (when given) set from --replay, --date and --speed.
int ParseWindowOptions(int& argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr,
                       ReplayRequest* replay = nullptr);

// After QApplication has taken its own options: any argument left was not understood.
// Returns 0 to go on, or 2 after a message on `err`.
int RejectLeftoverArguments(int argc, char** argv, std::FILE* err = stderr);
