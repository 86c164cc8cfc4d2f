// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of 今日轨迹 and 今日市场 on a journal, for a person to look at (not a test):
//   dayview_screenshot JOURNAL DAY CODE OUTDIR
// writes OUTDIR/track.png and OUTDIR/market.png once both windows have drawn, and prints how
// long 今日轨迹 took from the code to its first paint of the result (query on the worker,
// tables, chart); exit 1 when a window reported an error (printed) or nothing came within 30 s.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <cstdio>

#include "dayview/DayWindows.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: dayview_screenshot JOURNAL DAY CODE OUTDIR\n");
    return 2;
  }
  const QString journal = QString::fromLocal8Bit(argv[1]), day = QString::fromLocal8Bit(argv[2]);
  const QString code = QString::fromLocal8Bit(argv[3]), out = QString::fromLocal8Bit(argv[4]);
  const DayQueries queries = JournalDayQueries(journal, day);
  TrackWindow track(queries.track, nullptr);
  track.setAttribute(Qt::WA_DeleteOnClose, false);
  track.resize(900, 860);
  track.show();
  for (int i = 0; i < 10; ++i) app.processEvents(QEventLoop::AllEvents, 10);  // shown, empty
  QElapsedTimer trackTime;
  trackTime.start();
  track.ShowCode(code);
  while (track.Busy() && trackTime.elapsed() < 30000) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
  track.repaint();  // the first paint of what came
  std::printf("今日轨迹 %s: query and first paint %lld ms\n", qPrintable(code), static_cast<long long>(trackTime.elapsed()));
  MarketWindow market(queries.market, nullptr);
  market.setAttribute(Qt::WA_DeleteOnClose, false);
  market.resize(1000, 600);
  market.show();
  QElapsedTimer waited;
  waited.start();
  while ((track.Busy() || market.Busy()) && waited.elapsed() < 30000) app.processEvents(QEventLoop::AllEvents, 50);
  for (int i = 0; i < 20; ++i) app.processEvents(QEventLoop::AllEvents, 20);  // the first paints
  int status = 0;
  for (DayWindow* window : {static_cast<DayWindow*>(&track), static_cast<DayWindow*>(&market)}) {
    std::printf("%s: %s\n", qPrintable(window->windowTitle()), qPrintable(window->StatusText()));
    if (window->Busy() || window->StatusIsError()) status = 1;
  }
  if (!track.grab().save(QDir(out).filePath(QStringLiteral("track.png")))) status = 1;
  if (!market.grab().save(QDir(out).filePath(QStringLiteral("market.png")))) status = 1;
  return status;
}
