// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a chart of the day draws, worked out before any chart library is involved: lines as
// runs of points (a run ends at a gap, or where the value is unknown, so nothing is drawn
// across it), the gaps as bands, and the two value axes. X is minutes since the Beijing
// day's midnight. The chart module (DayCharts.h) draws it as given.
//
// Plain values; any thread. The builders are pure.
#include <QColor>
#include <QPointF>
#include <QString>
#include <vector>

#include "journal/DayQuery.h"

struct DayChart {
  struct Axis {
    QString title;
    double min = 0.0;
    double max = 1.0;
    bool reversed = false;  // the smallest value at the top (ranks: 1 is best)
    bool integers = false;  // labels without decimals
  };
  struct Line {
    QString name;
    QColor color;
    bool onRight = false;  // against the right axis
    std::vector<std::vector<QPointF>> runs;
  };
  struct Band {
    double from = 0.0;
    double to = 0.0;
    journal::Gap::Why why = journal::Gap::Why::WindowClosed;
  };
  QString title;
  double xFrom = 0.0;
  double xTo = 0.0;
  Axis left;
  Axis right;
  bool hasRight = false;
  std::vector<Line> lines;
  std::vector<Band> bands;
};

// Minutes since the Beijing midnight of the day `dayStartMs` begins, clamped to that day.
double DayMinutes(std::int64_t atMs, std::int64_t dayStartMs);
// "窗口关闭" or "推送中断".
inline QString GapText(journal::Gap::Why why) {
  return why == journal::Gap::Why::FeedDown ? QStringLiteral("推送中断") : QStringLiteral("窗口关闭");
}

// A stock's rank in the ranking list (left, reversed: 1 at the top) and its price there
// (right), held from one point to the next, broken where it was not in the list and at gaps.
DayChart TrackChart(const journal::DayTrack& track);
// The four indices' change in percent as their labels show it (left) and the 涨/跌/平 counts
// (right), one point a pass; a value whose source was stale at that pass, or that is not a
// number, breaks its line.
DayChart MarketChart(const journal::MarketDay& day);
