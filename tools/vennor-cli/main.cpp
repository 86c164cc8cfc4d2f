// vennor-cli: terminal views of the client's own code, for operators and tests.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "Commands.h"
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

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}
}  // namespace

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
  InstallLogHandler();  // Qt's own messages go to the log too
  QCoreApplication app(argc, argv);  // text codecs and settings need a Qt application
  if (std::strcmp(cmd, "feed") == 0) return RunFeed(argc - 1, argv + 1);
  if (std::strcmp(cmd, "overview") == 0) return RunOverview(argc - 1, argv + 1);
  if (std::strcmp(cmd, "names") == 0) return RunNames(argc - 1, argv + 1);
  if (std::strcmp(cmd, "history") == 0) return RunHistory(argc - 1, argv + 1);
  std::fprintf(stderr, "vennor-cli: unknown %s %s (see --help)\n", cmd[0] == '-' ? "option" : "command", cmd);
  return 2;
}
