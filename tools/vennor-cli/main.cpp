// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli: terminal views of the client's own code, for operators and tests.
#include <QCoreApplication>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "Commands.h"
#include "platform/StopSignals.h"
#include "VennorVersion.h"
#include "platform/Log.h"
#include "platform/ProgramOptions.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {{"feed", RunFeed}, {"overview", RunOverview}, {"names", RunNames}, {"history", RunHistory}, {"settings", RunSettings}};

std::mutex g_hookMutex;
std::function<void()> g_stopHook;  // guarded by g_hookMutex
std::mutex g_outputMutex;           // held for each line written to standard output
bool g_outputFailed = false;        // guarded by g_outputMutex

// Waits for a stop signal for the program's whole life.
void WatchStopSignals() {
  for (;;) {
    pollfd p{stopsignals::ReadFd(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    const int signal = stopsignals::Take();
    if (signal == 0) continue;
    std::fprintf(stderr, "vennor-cli: %s: stopping\n", stopsignals::Name(signal));
    std::lock_guard lock(g_hookMutex);
    if (g_stopHook) {
      g_stopHook();
    } else {
      // Between two lines: the one being written is finished first, and no other begins.
      std::lock_guard output(g_outputMutex);
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(128 + signal);
    }
  }
}
}  // namespace

bool PrintLine(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  std::lock_guard lock(g_outputMutex);
  if (g_outputFailed) return false;
  const char* at = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_outputFailed = true;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFailed() {
  std::lock_guard lock(g_outputMutex);
  return g_outputFailed;
}

void SetStopHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_stopHook = std::move(hook);
}

int main(int argc, char** argv) {
  ProgramOptions p(QStringLiteral("vennor-cli"),
                   QStringLiteral("COMMAND [options]   (vennor-cli COMMAND --help for its options)\n"
                                  "       vennor-cli --help | --version"),
                   QStringLiteral("The Vennor client's own code in a terminal, printing JSON lines. Commands:\n"
                                  "  feed       the feed as the window receives it (--lists: the five lists as drawn)\n"
                                  "  overview   passes of the status bar's update\n"
                                  "  names      one refresh of CodeNameMap.txt in the current directory\n"
                                  "  history    the day's picks from the journal: codes entering, leaving, moving"
                                  " (--frames: the frames)\n"
                                  "  settings   what the settings file gives, the token masked, and its problems"),
                   QStringLiteral(VENNOR_VERSION));
  p.StopAtFirstPositional();
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  const QStringList rest = p.Positional();
  if (rest.isEmpty()) {
    const QByteArray help = p.HelpText().toLocal8Bit();
    std::fputs(help.constData(), stderr);
    return 2;
  }
  // The command and what follows it, as the command reads them.
  const int at = argc - static_cast<int>(rest.size());
  for (const Command& command : kCommands) {
    if (rest.first() != QLatin1String(command.name)) continue;
    // Before any other thread: a signal from here on stops the command.
    if (stopsignals::Install()) std::thread(WatchStopSignals).detach();
    InstallLogHandler();  // Qt's own messages go to the log too
    QCoreApplication app(argc, argv);  // text codecs and settings need a Qt application
    const int status = command.run(argc - at, argv + at);
    // A command a signal stopped says so in its status, as a shell does.
    if (const int signal = stopsignals::Received(); signal != 0) return 128 + signal;
    return status;
  }
  return p.Fail(QStringLiteral("unknown command ") + rest.first());
}
