// SPDX-License-Identifier: GPL-3.0-or-later
#include "dayview/DayChart.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <optional>

#include "exchange/BeijingTime.h"
#include "overview/MarketOverview.h"

namespace {

constexpr double kDayMinutes = 24 * 60;
// The trading day's frame: the call auction's start to the close.
constexpr double kSessionFrom = 9 * 60 + 15;
constexpr double kSessionTo = 15 * 60;

std::int64_t DayStartOf(const QString& day) {
  const QDate date = QDate::fromString(day, Qt::ISODate);
  return date.isValid() ? BeijingDayStartMs(date) : 0;
}

struct GapSpan {
  double from, to;
  journal::Gap::Why why;
};

std::vector<GapSpan> Spans(const std::vector<journal::Gap>& gaps, std::int64_t dayStart) {
  std::vector<GapSpan> spans;
  for (const journal::Gap& g : gaps) spans.push_back({DayMinutes(g.fromMs, dayStart), DayMinutes(g.toMs, dayStart), g.why});
  return spans;
}

// The first gap that starts after `x` and before `until`, if any.
const GapSpan* GapBetween(const std::vector<GapSpan>& gaps, double x, double until) {
  const GapSpan* first = nullptr;
  for (const GapSpan& g : gaps)
    if (g.from >= x && g.from < until && (first == nullptr || g.from < first->from)) first = &g;
  return first;
}

bool InGap(const std::vector<GapSpan>& gaps, double x) {
  return std::any_of(gaps.begin(), gaps.end(), [x](const GapSpan& g) { return x > g.from && x < g.to; });
}

// Builds runs point by point: a point with no value ends the run, as does a gap between it
// and the previous point.
class RunBuilder {
 public:
  RunBuilder(const std::vector<GapSpan>& gaps, bool hold) : m_gaps(gaps), m_hold(hold) {}
  void Add(double x, std::optional<double> y) {
    if (m_have) {
      const GapSpan* gap = GapBetween(m_gaps, m_lastX, x);
      if (m_hold) {
        // The value held until this point, or until the gap that interrupts it.
        const double until = gap != nullptr ? gap->from : x;
        if (until > m_lastX) m_runs.back().push_back(QPointF(until, m_lastY));
      }
      if (gap != nullptr || !y) m_have = false;
    }
    if (!y || InGap(m_gaps, x)) {
      m_have = false;
      return;
    }
    if (!m_have) m_runs.emplace_back();
    m_runs.back().push_back(QPointF(x, *y));
    m_have = true;
    m_lastX = x;
    m_lastY = *y;
  }
  std::vector<std::vector<QPointF>> Take() { return std::move(m_runs); }

 private:
  const std::vector<GapSpan>& m_gaps;
  const bool m_hold;
  bool m_have = false;
  double m_lastX = 0, m_lastY = 0;
  std::vector<std::vector<QPointF>> m_runs;
};

// The time the chart spans: the trading day (9:15 to 15:00) when the data meets it, so that
// days compare at a glance, grown to take in data beyond it; data wholly outside it (a run at
// night against a test feed) is framed on its own, at least kMinSpan wide.
void Frame(DayChart& chart, const std::vector<GapSpan>& gaps) {
  constexpr double kMinSpan = 10;
  double first = INFINITY, last = -INFINITY;
  for (const DayChart::Line& line : chart.lines)
    for (const auto& run : line.runs)
      for (const QPointF& p : run) {
        first = std::min(first, p.x());
        last = std::max(last, p.x());
      }
  double from = kSessionFrom, to = kSessionTo;
  if (std::isfinite(first) && (last < kSessionFrom || first > kSessionTo)) {
    const double pad = std::max(0.0, kMinSpan - (last - first)) / 2;
    from = std::max(0.0, first - pad);
    to = std::min(kDayMinutes, last + pad);
  } else if (std::isfinite(first)) {
    from = std::min(from, first);
    to = std::max(to, last);
  }
  for (const GapSpan& g : gaps) {
    // A gap is drawn where it meets the frame; the night before the first Login is not.
    if (g.to > from && g.from < to) chart.bands.push_back({std::max(g.from, from), std::min(g.to, to), g.why});
  }
  chart.xFrom = from;
  chart.xTo = to;
}

void Range(DayChart::Axis& axis, const std::vector<DayChart::Line>& lines, bool right, double floor, double margin) {
  double lo = INFINITY, hi = -INFINITY;
  for (const DayChart::Line& line : lines) {
    if (line.onRight != right) continue;
    for (const auto& run : line.runs)
      for (const QPointF& p : run) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
      }
  }
  if (!std::isfinite(lo)) lo = hi = floor;
  const double pad = std::max((hi - lo) * margin, margin);
  axis.min = lo - pad;
  axis.max = hi + pad;
}

// The percentage an index label shows after its arrow ("3201.03 ↓-0.94%" gives -0.94).
std::optional<double> IndexPercent(const QString& label) {
  const qsizetype arrow = std::max(label.lastIndexOf(QChar(0x2191)), label.lastIndexOf(QChar(0x2193)));
  if (arrow < 0) return std::nullopt;
  QString text = label.mid(arrow + 1).trimmed();
  if (text.endsWith(QLatin1Char('%'))) text.chop(1);
  bool ok = false;
  const double v = text.toDouble(&ok);
  return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

double DayMinutes(std::int64_t atMs, std::int64_t dayStartMs) {
  return std::clamp(static_cast<double>(atMs - dayStartMs) / 60000.0, 0.0, kDayMinutes);
}

DayChart TrackChart(const journal::DayTrack& track) {
  const std::int64_t dayStart = DayStartOf(track.day);
  const std::vector<GapSpan> gaps = Spans(track.gaps, dayStart);
  DayChart chart;
  chart.title = QStringLiteral("%1 %2 %3").arg(track.code, track.name, track.day).simplified();
  RunBuilder rank(gaps, true), price(gaps, true);
  int worst = 1;
  for (const journal::TrackPoint& p : track.rankPoints) {
    const double x = DayMinutes(p.atMs, dayStart);
    const bool in = p.rank > 0;
    rank.Add(x, in ? std::optional<double>(p.rank) : std::nullopt);
    price.Add(x, in && p.price > 0 ? std::optional<double>(p.price) : std::nullopt);
    worst = std::max(worst, p.rank);
  }
  chart.lines.push_back({QStringLiteral("综合排名"), QColor(200, 30, 30), false, rank.Take()});
  chart.lines.push_back({QStringLiteral("价格"), QColor(30, 90, 200), true, price.Take()});
  // Ranks from 1 at the top to the worst it reached, half a rank beyond each so the ends show.
  chart.left = {QStringLiteral("排名"), 0.5, worst + 0.5, true, true};
  chart.right.title = QStringLiteral("价格");
  Range(chart.right, chart.lines, true, 0.0, 0.01);
  chart.hasRight = true;
  Frame(chart, gaps);
  return chart;
}

DayChart MarketChart(const journal::MarketDay& day) {
  const std::int64_t dayStart = DayStartOf(day.day);
  const std::vector<GapSpan> gaps = Spans(day.gaps, dayStart);
  DayChart chart;
  chart.title = QStringLiteral("今日市场 %1").arg(day.day);
  static const char16_t* const kIndexNames[4] = {u"上证", u"深证", u"中小板指", u"创业板指"};
  static const QColor kIndexColors[4] = {QColor(200, 30, 30), QColor(30, 90, 200), QColor(230, 140, 0),
                                         QColor(130, 40, 170)};
  struct Count {
    const char16_t* name;
    StatusLabel label;
    QColor color;
  };
  static const Count kCounts[3] = {{u"涨", StatusLabel::Advance, QColor(255, 110, 110)},
                                   {u"跌", StatusLabel::Decline, QColor(0, 170, 0)},
                                   {u"平", StatusLabel::Unchanged, QColor(120, 120, 120)}};
  std::vector<RunBuilder> builders;
  for (int i = 0; i < 7; ++i) builders.emplace_back(gaps, false);
  for (const journal::PassEntry& pass : day.passes) {
    const double x = DayMinutes(pass.atMs, dayStart);
    for (int i = 0; i < 4; ++i) {
      // The percentage the label shows: the change value beside it is in index points, which
      // do not compare across indices.
      const StatusLabel label = kIndexStatusLabels[i];
      const bool stale = pass.staleSources & SourceBit(SourceOf(label));
      const std::optional<double> percent = IndexPercent(pass.labels[static_cast<std::size_t>(label)]);
      builders[static_cast<std::size_t>(i)].Add(x, stale ? std::nullopt : percent);
    }
    for (int c = 0; c < 3; ++c) {
      const bool stale = pass.staleSources & SourceBit(SourceOf(kCounts[c].label));
      bool ok = false;
      const int n = pass.labels[static_cast<std::size_t>(kCounts[c].label)].trimmed().toInt(&ok);
      builders[static_cast<std::size_t>(4 + c)].Add(x, !stale && ok && n >= 0 ? std::optional<double>(n) : std::nullopt);
    }
  }
  for (int i = 0; i < 4; ++i)
    chart.lines.push_back({QString::fromUtf16(kIndexNames[i]), kIndexColors[i], false, builders[static_cast<std::size_t>(i)].Take()});
  for (int c = 0; c < 3; ++c)
    chart.lines.push_back({QString::fromUtf16(kCounts[c].name), kCounts[c].color, true, builders[static_cast<std::size_t>(4 + c)].Take()});
  chart.left.title = QStringLiteral("涨跌幅 %");
  Range(chart.left, chart.lines, false, 0.0, 0.1);
  chart.right.title = QStringLiteral("家数");
  chart.right.integers = true;
  Range(chart.right, chart.lines, true, 0.0, 0.05);
  chart.right.min = std::max(0.0, chart.right.min);
  chart.hasRight = true;
  Frame(chart, gaps);
  return chart;
}
