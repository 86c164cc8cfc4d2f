// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGQUIT (logout, a closed terminal, Ctrl+C, Ctrl+\) as a
// request to stop. The handler does only what is safe in a signal handler: the first signal
// is written as one byte to a pipe, which the program reads where it suits it (the window's
// UI thread through a socket notifier, a watcher thread in vennor-cli); a second one, while
// the first is being handled, ends the process at once with _exit(128 + signal).
//
// Thread contract: Install on the main thread before other threads start; the rest on any
// thread.
#include <csignal>

namespace stopsignals {

// Sets the handlers (with SA_RESTART, so that a blocked receive goes on). SIGINT, SIGHUP and
// SIGQUIT found ignored stay ignored: a job started in the background or under nohup was
// meant not to get them. Idempotent. False when the pipe cannot be made; the handlers are
// then left as they were.
bool Install();
// The pipe's read end, readable once a signal has come; -1 before Install.
int ReadFd();
// The signal that came, taken out of the pipe; 0 when none is waiting.
int Take();
// The signal that came first, 0 for none; it stays set.
int Received();
// "SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", else "signal N" (N up to 99).
const char* Name(int signal);

}  // namespace stopsignals
