// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "VennorVersion.h"
#include "platform/ProgramOptions.h"

namespace {

bool IsOurs(const char* arg) { return std::strncmp(arg, "--", 2) == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

int ParseWindowOptions(int& argc, char** argv, std::FILE* out, std::FILE* err) {
  ProgramOptions p(QStringLiteral("vennor"), QStringLiteral("[--config FILE]\n       vennor --help | --version"),
                   QStringLiteral("The Vennor window: five lists of stock picks, notices and the market overview.\n"
                                  "Qt's own options (-platform NAME, -style NAME, ...) take one dash."),
                   QStringLiteral(VENNOR_VERSION));
  p.AddValue(QStringLiteral("config"), QStringLiteral("FILE"),
             QStringLiteral("read the settings from FILE (the same as VENNOR_CONFIG=FILE; default "
                            "$XDG_CONFIG_HOME/vennor/vennor.ini)"));

  // The parser gets the two-dash options (and -h), with the value after a lone --config;
  // every other argument stays in argv for QApplication.
  QStringList ours{QString::fromLocal8Bit(argv[0])};
  int kept = 1;
  bool configLast = false;
  for (int i = 1; i < argc; ++i) {
    if (!IsOurs(argv[i])) {
      argv[kept++] = argv[i];
      continue;
    }
    ours << QString::fromLocal8Bit(argv[i]);
    configLast = std::strcmp(argv[i], "--config") == 0 && i + 1 >= argc;
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) ours << QString::fromLocal8Bit(argv[++i]);
  }
  if (configLast && !ours.contains(QStringLiteral("--help")) && !ours.contains(QStringLiteral("-h")) &&
      !ours.contains(QStringLiteral("--version")))
    return p.Fail(QStringLiteral("--config needs a file name"), err);
  if (const int status = p.Parse(ours, out, err); status >= 0) return status;
  if (p.IsSet(QStringLiteral("config"))) {
    const QByteArray path = p.Text(QStringLiteral("config")).toLocal8Bit();
    if (path.isEmpty()) return p.Fail(QStringLiteral("--config needs a file name"), err);
    // Settings reads VENNOR_CONFIG; no other thread runs yet.
    ::setenv("VENNOR_CONFIG", path.constData(), 1);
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
