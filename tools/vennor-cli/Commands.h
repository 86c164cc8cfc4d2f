// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Subcommands of vennor-cli; each returns the exit status. argv[0] is the subcommand name.
int RunFeed(int argc, char** argv);
int RunOverview(int argc, char** argv);
int RunNames(int argc, char** argv);
int RunHistory(int argc, char** argv);
int RunSettings(int argc, char** argv);

#include <functional>
#include <string_view>

// What a command does when a stop signal (StopSignals.h) comes: `hook` runs on the signal
// watcher's thread and must return at once (empty: none). Without a hook, a signal ends the
// program at once, after the line being printed (PrintLine). Set and cleared by the command's thread.
void SetStopHook(std::function<void()> hook);

// Writes `line` and a line end to standard output in one write (repeated only for what a short
// write left), so that a reader never sees half of it and a stop signal ends the program
// between two lines. False, and from then on OutputFailed(), when the write failed. Any
// thread; the lines of two threads never mix.
bool PrintLine(std::string_view line);
bool OutputFailed();
