// vennor-cli: terminal views of the client's own code, for operators and tests.
#include <QCoreApplication>
#include <cstdio>

#include "Commands.h"
#include "VennorVersion.h"
#include "platform/Log.h"
#include "platform/ProgramOptions.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {{"feed", RunFeed}, {"overview", RunOverview}, {"names", RunNames}, {"history", RunHistory}};

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions p(QStringLiteral("vennor-cli"),
                   QStringLiteral("COMMAND [options]   (vennor-cli COMMAND --help for its options)\n"
                                  "       vennor-cli --help | --version"),
                   QStringLiteral("The Vennor client's own code in a terminal, printing JSON lines. Commands:\n"
                                  "  feed       the feed as the window receives it (--lists: the five lists as drawn)\n"
                                  "  overview   passes of the status bar's update\n"
                                  "  names      one refresh of CodeNameMap.txt in the current directory\n"
                                  "  history    the day's picks from the journal: codes entering, leaving, moving"
                                  " (--frames: the frames)"),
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
    InstallLogHandler();  // Qt's own messages go to the log too
    QCoreApplication app(argc, argv);  // text codecs and settings need a Qt application
    return command.run(argc - at, argv + at);
  }
  return p.Fail(QStringLiteral("unknown command ") + rest.first());
}
