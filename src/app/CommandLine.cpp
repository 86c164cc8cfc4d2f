// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VennorVersion.h"
#include "journal/JournalFile.h"
#include "platform/ProgramOptions.h"

namespace {

// Splits the program's arguments between the window's own two-dash options (with -h) and those
// left for Qt. ParseWindowOptions copies its own options into a list for the parser and packs the
// others to the front of argv, then turns the parsed values into an environment variable and a
// ReplayRequest. A result of 0 or more is an exit status, -1 means go on. RejectLeftoverArguments
// belongs after QApplication has taken its share of argv, and refuses what remains.
bool IsOurs(const char* arg) { return std::strncmp(arg, "--", 2) == 0 || std::strcmp(arg, "-h") == 0; }
// Ours, with its value in the next argument.
bool TakesValue(const char* arg) {
  // The match is exact: --speed=2 carries its value in one argument, so the next one is not
  // swallowed. An option given to AddValue below needs an entry here too, or its separate value
  // would stay behind in argv.
  return std::strcmp(arg, "--config") == 0 || std::strcmp(arg, "--date") == 0 || std::strcmp(arg, "--speed") == 0;
}

}  // namespace

int ParseWindowOptions(int& argc, char** argv, std::FILE* out, std::FILE* err, ReplayRequest* replay) {
  ProgramOptions p(QStringLiteral("vennor"),
                   QStringLiteral("[--config FILE]\n       vennor --replay [--date YYYY-MM-DD] [--speed X] [--config FILE]\n"
                                  "       vennor --help | --version"),
                   QStringLiteral("The Vennor window: five lists of stock picks, notices and the market overview.\n"
                                  "Qt's own options (-platform NAME, -style NAME, ...) take one dash."),
                   QStringLiteral(VENNOR_VERSION));
  p.AddValue(QStringLiteral("config"), QStringLiteral("FILE"),
             QStringLiteral("read the settings from FILE (the same as VENNOR_CONFIG=FILE; default "
                            "$XDG_CONFIG_HOME/vennor/vennor.ini)"));
  p.AddFlag({QStringLiteral("replay")},
            QStringLiteral("play a day of the journal ($XDG_DATA_HOME/vennor/journal.sqlite) into the window at "
                           "the recorded pace: no feed connection, nothing fetched, nothing journaled"));
  p.AddValue(QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"),
             QStringLiteral("with --replay: the day to play (a Beijing date; default: the journal's latest day)"));
  p.AddValue(QStringLiteral("speed"), QStringLiteral("X"),
             QStringLiteral("with --replay: X times the recorded pace, 0.1 to 1000 (default 1)"));

  // The parser gets the two-dash options (and -h), with the value after a lone --config;
  // every other argument stays in argv for QApplication.
  QStringList ours{QString::fromLocal8Bit(argv[0])};
  // The next free slot of argv. It never passes i, so packing in place overwrites only entries
  // already looked at. `vennor --speed 60 -platform x` gives the parser {vennor, --speed, 60} and
  // leaves argv as {vennor, -platform, x} with argc 3.
  int kept = 1;
  bool configLast = false;
  for (int i = 1; i < argc; ++i) {
    if (!IsOurs(argv[i])) {
      argv[kept++] = argv[i];
      continue;
    }
    ours << QString::fromLocal8Bit(argv[i]);
    configLast = std::strcmp(argv[i], "--config") == 0 && i + 1 >= argc;
    if (TakesValue(argv[i]) && i + 1 < argc) ours << QString::fromLocal8Bit(argv[++i]);
  }
  // A dangling --config does not stop help or version from being shown.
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
  ReplayRequest request;
  request.on = p.IsSet(QStringLiteral("replay"));
  if (!request.on && (p.IsSet(QStringLiteral("date")) || p.IsSet(QStringLiteral("speed"))))
    return p.Fail(QStringLiteral("--date 与 --speed 只用于 --replay"), err);
  if (p.IsSet(QStringLiteral("date"))) {
    request.day = p.Text(QStringLiteral("date"));
    if (!journal::IsDay(request.day))
      return p.Fail(QStringLiteral("--date 须是 YYYY-MM-DD 形式的日期, 不是 \"%1\"").arg(request.day), err);
  }
  if (p.IsSet(QStringLiteral("speed"))) {
    const QString text = p.Text(QStringLiteral("speed"));
    bool ok = false;
    request.speed = text.trimmed() == text ? text.toDouble(&ok) : 0;
    // NaN compares false with both bounds, so only isfinite keeps it out.
    if (!ok || !std::isfinite(request.speed) || request.speed < ReplayRequest::kLowestSpeed ||
        request.speed > ReplayRequest::kHighestSpeed)
      return p.Fail(QStringLiteral("--speed 须是 %1 到 %2 之间的数 (倍速), 不是 \"%3\"")
                        .arg(ReplayRequest::kLowestSpeed)
                        .arg(ReplayRequest::kHighestSpeed)
                        .arg(text),
                    err);
  }
  if (replay) *replay = request;
  // Reached only on success; after an exit status argv may already be packed while argc still has
  // its old value.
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
