// vennor-cli: terminal views of the client's own code, for operators and tests.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {
int Usage() {
  std::fprintf(stderr, "usage: vennor-cli feed|overview|names [options]   (vennor-cli COMMAND --help)\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // text codecs and settings need a Qt application
  if (argc < 2) return Usage();
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "feed") == 0) return RunFeed(argc - 1, argv + 1);
  if (std::strcmp(cmd, "overview") == 0) return RunOverview(argc - 1, argv + 1);
  if (std::strcmp(cmd, "names") == 0) return RunNames(argc - 1, argv + 1);
  return Usage();
}
