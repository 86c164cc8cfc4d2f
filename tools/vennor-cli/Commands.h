// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Subcommands of vennor-cli; each returns the exit status. argv[0] is the subcommand name.
int RunFeed(int argc, char** argv);
int RunOverview(int argc, char** argv);
int RunNames(int argc, char** argv);
int RunHistory(int argc, char** argv);
int RunSettings(int argc, char** argv);

#include <functional>

// What a command does when a stop signal (StopSignals.h) comes: `hook` runs on the signal
// watcher's thread and must return at once (empty: none). Without a hook, a signal ends the
// program at once with standard output flushed. Set and cleared by the command's thread.
void SetStopHook(std::function<void()> hook);
