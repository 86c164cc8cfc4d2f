// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive: figures that need the real window (offscreen) with its real receive and
// render threads, or the real receive path, against a feed stand-in running as a process.
// Each mode prints one JSON object per line on standard output; scripts/bench reads them.
//
//   latency    --address A --stamp-log F --frames N [--floor-samples K] [--samples-file F]
//              [--journal-gate-ms G: the journal records only in every other G ms]
//              [--session-alerts 0|1 [--watch-codes N]: the bench's own session, without or
//              with alerts on a watch list of N codes (default 100) and a counting notifier;
//              --alerts-gate-ms G: the render worker posts to the alerts only in every other G ms]
//              [--floor 0: no floor samples] [--memory-file F] [--memory-span-ms S]
//              frame-to-screen latency and its floor, sampled half way between frames;
//              each frame's floor is read from the K samples nearest to it (default 100);
//              the process's RSS and malloc's counts four times a second, their level over
//              S ms (default 3000) after the warm-up and at the end, every sample into F
//   flood      --address A --stamp-log F --seconds S  UI timer lateness under a flood, drain
//   notice     --count N --chars C                    time per notice, first and last 1,000
//   throughput --address A --seconds S --mode client|floor
//   hostile    --address A [--quote-port P] [--seconds S]   the window against stand-ins with
//              fault switches: longest UI-thread block, peak RSS, close time, notice text size
//   strip      --address A --seconds S                repaints of the status strip while it
//              shows nothing new
//   track      --journal F [--day D] [--code C] [--repeats N] [--cold 1]   a stock's day read
//              from a journal, and the bare query of the same rows (default: the journal's last
//              day, the code at the top of its first ranking frame); 今日轨迹 opened on it, the
//              first time (with --cold 1) on the file dropped from the page cache
//   watchlist  --folder D [--count N]                 writes D/watchlist.txt: the N codes (default
//              100) the stand-in's market ranks best at its start
//
// latency, flood and strip take --settings-file F: "KEY=VALUE" lines added to the window's
// settings (a feature switched on for a side-by-side figure).
//
// Threads: main() is the UI thread; helper threads are named where they are made.
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

using namespace benchlive;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vennor-benchlive latency|flood|notice|throughput|hostile|strip|track|watchlist [--key value]...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const auto args = ParseArgs(argc, argv);
  g_settingsFile = Arg(args, "--settings-file");
  if (mode == "watchlist") {
    QCoreApplication app(argc, argv);
    return WatchListFile(args);
  }
  if (mode == "throughput") {
    QCoreApplication app(argc, argv);
    return Throughput(args);
  }
  ProbeApp app(argc, argv);
  g_app = &app;
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  if (mode == "latency") return Latency(args);
  if (mode == "flood") return Flood(args);
  if (mode == "notice") return Notice(args);
  if (mode == "hostile") return Hostile(args);
  if (mode == "strip") return Strip(args);
  if (mode == "track") return Track(args);
  std::fprintf(stderr, "vennor-benchlive: unknown mode %s\n", mode.c_str());
  return 2;
}
