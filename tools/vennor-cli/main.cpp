// vennor-cli: terminal views of the client's own code, for operators and tests.
#include <QCoreApplication>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "platform/StopSignals.h"
#include "VennorVersion.h"
#include "platform/Log.h"

namespace {
constexpr char kUsage[] =
    "usage: vennor-cli COMMAND [options]   (vennor-cli COMMAND --help for its options)\n"
    "       vennor-cli --help | --version\n"
    "The Vennor client's own code in a terminal, printing JSON lines. Commands:\n"
    "  feed       the feed as the window receives it (--lists: the five lists as drawn)\n"
    "  overview   passes of the status bar's update\n"
    "  names      one refresh of CodeNameMap.txt in the current directory\n"
    "  history    the day's picks from the journal: codes entering, leaving, moving (--frames: the frames)\n";

std::mutex g_hookMutex;
std::function<void()> g_stopHook;  // guarded by g_hookMutex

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
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(128 + signal);
    }
  }
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}
}  // namespace

void SetStopHook(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_stopHook = std::move(hook);
}

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(cmd, "--version") == 0) {
    std::printf("vennor-cli %s\n", VENNOR_VERSION);
    return 0;
  }
  // Before any other thread: a signal from here on stops the command.
  if (stopsignals::Install()) std::thread(WatchStopSignals).detach();
  InstallLogHandler();  // Qt's own messages go to the log too
  QCoreApplication app(argc, argv);  // text codecs and settings need a Qt application
  int status = 2;
  if (std::strcmp(cmd, "feed") == 0) {
    status = RunFeed(argc - 1, argv + 1);
  } else if (std::strcmp(cmd, "overview") == 0) {
    status = RunOverview(argc - 1, argv + 1);
  } else if (std::strcmp(cmd, "names") == 0) {
    status = RunNames(argc - 1, argv + 1);
  } else if (std::strcmp(cmd, "history") == 0) {
    status = RunHistory(argc - 1, argv + 1);
  } else {
    std::fprintf(stderr, "vennor-cli: unknown %s %s (see --help)\n", cmd[0] == '-' ? "option" : "command", cmd);
  }
  // A command a signal stopped says so in its status, as a shell does.
  if (const int signal = stopsignals::Received(); signal != 0) return 128 + signal;
  return status;
}
