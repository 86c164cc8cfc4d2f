// SPDX-License-Identifier: GPL-3.0-or-later
// What the day's charts draw, worked out from hand-made days: lines broken at gaps and where
// the value is unknown, held values, the gap bands and the rank axis.
#include <gtest/gtest.h>

#include "dayview/DayChart.h"
#include "exchange/BeijingTime.h"
#include "overview/MarketOverview.h"

namespace {

// Feeds hand-made journal days to TrackChart and MarketChart and compares the drawn lines point by
// point. Both charts measure x in minutes since midnight, Beijing time, so 9:30 is 570. A line is
// a list of runs: points inside a run are joined, and a new run starts after a stretch where the
// value is unknown. Rank and price are held as steps until the next change, while the market's
// values are joined from pass to pass. kDay and At name the same day and have to be changed
// together.
const QString kDay = QStringLiteral("2026-12-24");

// Milliseconds for a Beijing wall-clock time on kDay. Negative hours reach back into the day
// before: At(-9, 0) is 15:00 on the 23rd.
std::int64_t At(int h, int m, int s = 0) {
  return BeijingDayStartMs(QDate(2026, 12, 24)) + ((h * 60 + m) * 60 + s) * 1000LL;
}

using Runs = std::vector<std::vector<QPointF>>;

// A missing name fails the test but still returns an empty line, so the other checks go on. That
// line is static because callers may keep the reference.
const DayChart::Line& LineNamed(const DayChart& chart, const QString& name) {
  for (const DayChart::Line& line : chart.lines)
    if (line.name == name) return line;
  static const DayChart::Line none;
  ADD_FAILURE() << "no line " << name.toStdString();
  return none;
}

// Text for failure messages, for example "[ 570.000000:3.000000 ]" for a run of one point.
std::string Show(const Runs& runs) {
  std::string text;
  for (const auto& run : runs) {
    text += "[";
    for (const QPointF& p : run) text += " " + std::to_string(p.x()) + ":" + std::to_string(p.y());
    text += " ]";
  }
  return text;
}

}  // namespace

TEST(DayChartTest, TrackRankIsHeldBetweenFramesAndBrokenWhereItLeftOrTheFeedWasDown) {
  journal::DayTrack track;
  track.day = kDay;
  track.code = QStringLiteral("300835");
  track.rankPoints = {{At(9, 30), 3, 10.0}, {At(9, 40), 1, 10.5}, {At(10, 0), 0, 0.0},
                      {At(10, 30), 2, 11.0}, {At(11, 10), 4, 11.2}};
  track.gaps = {{At(10, 45), At(11, 0), journal::Gap::Why::FeedDown},
                // The night before the first Login: only its part inside the trading frame shows.
                {At(-9, 0), At(9, 20), journal::Gap::Why::WindowClosed}};
  const DayChart chart = TrackChart(track);

  // Rank 3 is held from 570 to 580, and the step to 1 puts two points at 580. Rank 0 at 10:00
  // means out of the list and ends the run at 600, so its price of 0.0 is not drawn either. The
  // run from 630 stops where the feed went down, at 645, and does not resume at 11:00, because the
  // rank is unknown until the point at 670.
  const Runs rank = {{{570, 3}, {580, 3}, {580, 1}, {600, 1}}, {{630, 2}, {645, 2}}, {{670, 4}}};
  EXPECT_EQ(LineNamed(chart, QStringLiteral("综合排名")).runs, rank) << Show(LineNamed(chart, QStringLiteral("综合排名")).runs);
  const Runs price = {{{570, 10.0}, {580, 10.0}, {580, 10.5}, {600, 10.5}}, {{630, 11.0}, {645, 11.0}}, {{670, 11.2}}};
  EXPECT_EQ(LineNamed(chart, QStringLiteral("价格")).runs, price);
  EXPECT_TRUE(LineNamed(chart, QStringLiteral("价格")).onRight);

  EXPECT_TRUE(chart.left.reversed) << "rank 1 at the top";
  // Half a rank of room beyond the best rank, 1, and the worst, 4.
  EXPECT_DOUBLE_EQ(chart.left.min, 0.5);
  EXPECT_DOUBLE_EQ(chart.left.max, 4.5);
  EXPECT_LE(chart.right.min, 10.0);
  EXPECT_GE(chart.right.max, 11.2);
  EXPECT_DOUBLE_EQ(chart.xFrom, 9 * 60 + 15);
  EXPECT_DOUBLE_EQ(chart.xTo, 15 * 60);
  // Bands keep the order of the gaps. The second gap began the day before and is cut to the
  // frame's start, 9:15 = 555, and ends at 9:20 = 560.
  ASSERT_EQ(chart.bands.size(), 2u);
  EXPECT_DOUBLE_EQ(chart.bands[0].from, 645);
  EXPECT_DOUBLE_EQ(chart.bands[0].to, 660);
  EXPECT_EQ(chart.bands[0].why, journal::Gap::Why::FeedDown);
  EXPECT_DOUBLE_EQ(chart.bands[1].from, 555);
  EXPECT_DOUBLE_EQ(chart.bands[1].to, 560);
  EXPECT_EQ(chart.bands[1].why, journal::Gap::Why::WindowClosed);
}

TEST(DayChartTest, DataOutsideTheTradingDayIsFramedOnItsOwn) {
  journal::DayTrack track;
  track.day = kDay;
  track.rankPoints = {{At(20, 1), 5, 9.0}, {At(20, 3), 2, 9.1}};
  track.gaps = {{At(0, 0), At(20, 0), journal::Gap::Why::WindowClosed}, {At(20, 2), At(20, 2, 30), journal::Gap::Why::FeedDown}};
  const DayChart chart = TrackChart(track);
  EXPECT_LE(chart.xFrom, 20 * 60 + 1);
  EXPECT_GE(chart.xTo, 20 * 60 + 3);
  EXPECT_GE(chart.xTo - chart.xFrom, 10);
  EXPECT_LT(chart.xTo - chart.xFrom, 30) << "a few minutes at night, not the trading day";
  ASSERT_EQ(chart.bands.size(), 2u) << "the night before the run, cut at the frame, and the outage";
  EXPECT_DOUBLE_EQ(chart.bands[0].from, chart.xFrom);
  EXPECT_DOUBLE_EQ(chart.bands[1].from, 20 * 60 + 2);
}

TEST(DayChartTest, TrackNeverInTheRankingDrawsNoLineButItsFrame) {
  journal::DayTrack track;
  track.day = kDay;
  track.rankPoints = {{At(9, 31), 0, 0.0}};
  const DayChart chart = TrackChart(track);
  EXPECT_TRUE(LineNamed(chart, QStringLiteral("综合排名")).runs.empty());
  // Without values the axes still need a span, since an empty range gives nothing to scale by.
  EXPECT_LT(chart.left.min, chart.left.max);
  EXPECT_LT(chart.right.min, chart.right.max);
  EXPECT_LT(chart.xFrom, chart.xTo);
}

TEST(DayChartTest, MarketLinesBreakAtGapsStaleSourcesAndTextsThatAreNoNumber) {
  journal::MarketDay day;
  day.day = kDay;
  const unsigned breadthStale = SourceBit(SourceOf(StatusLabel::Advance));
  struct PassRow {
    int minute;  // after 9:30
    const char* sh;
    const char* advance;
    unsigned stale;
  };
  // The second index text lacks its percent sign and is still read as 0.6. In the last one the
  // number carries its own minus, so the down arrow must not turn the sign round again.
  const PassRow rows[] = {{0, "3201.03 ↑0.50%", "2000", 0}, {1, "3202.10 ↑0.6", "2100", breadthStale},
                          {2, "3203.00 ↑0.70%", "2200", 0}, {3, "3204.00 ↑0.80%", "--", 0},
                          {11, "3190.00 ↓-0.90%", "2300", 0}};
  for (const PassRow& r : rows) {
    journal::PassEntry pass;
    pass.atMs = At(9, 30 + r.minute);
    pass.indexChange = {30.2f, 0.1f, 0.2f, 0.3f};  // points: not what the chart draws
    pass.labels[static_cast<std::size_t>(StatusLabel::ShIndex)] = QString::fromUtf8(r.sh);
    // Holds a number but no percentage, so taking the first number found would wrongly draw
    // 10500.22.
    pass.labels[static_cast<std::size_t>(StatusLabel::SzIndex)] = QStringLiteral("10500.22 ↓--");
    pass.labels[static_cast<std::size_t>(StatusLabel::Advance)] = QString::fromLatin1(r.advance);
    pass.labels[static_cast<std::size_t>(StatusLabel::Decline)] = QStringLiteral("1500");
    pass.labels[static_cast<std::size_t>(StatusLabel::Unchanged)] = QStringLiteral("300");
    pass.staleSources = r.stale;
    day.passes.push_back(pass);
  }
  day.gaps = {{At(9, 34), At(9, 40), journal::Gap::Why::WindowClosed}};
  const DayChart chart = MarketChart(day);

  const Runs sh = {{{570, 0.5}, {571, 0.6}, {572, 0.7}, {573, 0.8}}, {{581, -0.9}}};
  const Runs& shDrawn = LineNamed(chart, QStringLiteral("上证")).runs;
  ASSERT_EQ(shDrawn.size(), sh.size()) << Show(shDrawn);
  for (std::size_t r = 0; r < sh.size(); ++r) {
    ASSERT_EQ(shDrawn[r].size(), sh[r].size());
    for (std::size_t i = 0; i < sh[r].size(); ++i) {
      EXPECT_DOUBLE_EQ(shDrawn[r][i].x(), sh[r][i].x());
      EXPECT_NEAR(shDrawn[r][i].y(), sh[r][i].y(), 1e-6);
    }
  }
  // 571 is left out because its source was stale, 573 because "--" is no number, and 574 to 580 is
  // the gap. The decline shares the stale source and loses 571 too, but it has a value at 573 and
  // joins it to 572.
  const Runs advance = {{{570, 2000}}, {{572, 2200}}, {{581, 2300}}};
  EXPECT_EQ(LineNamed(chart, QStringLiteral("涨")).runs, advance) << Show(LineNamed(chart, QStringLiteral("涨")).runs);
  const Runs decline = {{{570, 1500}}, {{572, 1500}, {573, 1500}}, {{581, 1500}}};
  EXPECT_EQ(LineNamed(chart, QStringLiteral("跌")).runs, decline) << Show(LineNamed(chart, QStringLiteral("跌")).runs);
  EXPECT_TRUE(LineNamed(chart, QStringLiteral("深证")).runs.empty()) << "a label with no percentage draws nothing";
  EXPECT_TRUE(LineNamed(chart, QStringLiteral("平")).onRight);
  EXPECT_FALSE(LineNamed(chart, QStringLiteral("创业板指")).onRight);
  EXPECT_FALSE(chart.left.reversed);
  EXPECT_GE(chart.right.min, 0.0);
  ASSERT_EQ(chart.bands.size(), 1u);
  EXPECT_DOUBLE_EQ(chart.bands[0].from, 574);
  EXPECT_DOUBLE_EQ(chart.bands[0].to, 580);
}
