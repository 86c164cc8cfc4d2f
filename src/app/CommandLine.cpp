#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "VennorVersion.h"

namespace {

constexpr char kUsage[] =
    "usage: vennor [--config FILE]\n"
    "       vennor --help | --version\n"
    "The Vennor window: five lists of stock picks, notices and the market overview.\n"
    "  --config FILE   read the settings from FILE (the same as VENNOR_CONFIG=FILE;\n"
    "                  default $XDG_CONFIG_HOME/vennor/vennor.ini)\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "Qt's own options (-platform NAME, -style NAME, ...) take one dash.\n";

bool SetConfig(const char* path, std::FILE* err) {
  if (*path == '\0') {
    std::fprintf(err, "vennor: --config needs a file name\n");
    return false;
  }
  // Settings reads VENNOR_CONFIG; no other thread runs yet.
  ::setenv("VENNOR_CONFIG", path, 1);
  return true;
}

}  // namespace

int ParseWindowOptions(int& argc, char** argv, std::FILE* out, std::FILE* err) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, out);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::fprintf(out, "vennor %s\n", VENNOR_VERSION);
      return 0;
    }
    if (std::strcmp(a, "--config") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(err, "vennor: --config needs a file name (see --help)\n");
        return 2;
      }
      if (!SetConfig(argv[++i], err)) return 2;
      continue;
    }
    if (std::strncmp(a, "--config=", 9) == 0) {
      if (!SetConfig(a + 9, err)) return 2;
      continue;
    }
    if (std::strncmp(a, "--", 2) == 0) {
      std::fprintf(err, "vennor: unknown option %s (see --help)\n", a);
      return 2;
    }
    argv[kept++] = argv[i];  // for Qt, checked again once it has taken its own
  }
  argc = kept;
  argv[argc] = nullptr;
  return -1;
}

int RejectLeftoverArguments(int argc, char** argv, std::FILE* err) {
  if (argc <= 1) return 0;
  std::fprintf(err, "vennor: %s %s (see --help)\n", argv[1][0] == '-' ? "unknown option" : "unexpected argument",
               argv[1]);
  return 2;
}
