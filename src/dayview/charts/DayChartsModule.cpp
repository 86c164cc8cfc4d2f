// SPDX-License-Identifier: GPL-3.0-or-later
// The chart module: draws a DayChart on Qt Charts. Loaded by LoadDayCharts (DayCharts.h) at
// the first chart window; nothing else of the program is linked into it.
//
// Qt Charts reads every title, axis label and legend name as rich text: each text goes in
// through RichTextEscaped, so that a name shows as written and never loads what it names.
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "dayview/DayCharts.h"
#include "platform/qt/PlainText.h"

namespace {

// Draws one DayChart at a time in a Qt Charts view and hands that view out through a C entry
// point. The caller gets the shared Charts object from vennor_day_charts, asks it for a view, then
// gives the view a chart as often as it likes. Show keeps nothing from the chart before: it clears
// series and axes, builds the axes, then adds the gap bands and last the lines. That order
// matters, because a series can be attached only to axes the chart already holds, and later series
// are drawn over earlier ones.
QString ClockText(double minutes) {
  // Rounds before splitting into hours and minutes, so 59.7 becomes 60 and reads 01:00, not 00:60.
  const int m = static_cast<int>(std::lround(minutes));
  return QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

QValueAxis* ValueAxis(const DayChart::Axis& given) {
  auto* axis = new QValueAxis;
  axis->setTitleText(RichTextEscaped(given.title));
  axis->setRange(given.min, given.max);
  axis->setReverse(given.reversed);
  if (given.integers) {
    // Ticks on whole numbers, at most about eight of them.
    const double span = given.max - given.min;
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(std::ceil(given.min));
    axis->setTickInterval(std::max(1.0, std::ceil(span / 8)));
    axis->setLabelFormat(QStringLiteral("%d"));
  } else {
    axis->setLabelFormat(QStringLiteral("%.2f"));
  }
  return axis;
}

class ChartView final : public QChartView, public IDayChartView {
 public:
  // The view takes ownership of the new QChart.
  explicit ChartView(QWidget* parent) : QChartView(new QChart, parent) {
    setObjectName(QStringLiteral("dayChart"));
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(480, 260);
    chart()->legend()->setAlignment(Qt::AlignBottom);
  }
  QWidget* Widget() override { return this; }
  // Renders the widget as it is now, so the image has the view's current size.
  QImage Picture() override { return grab().toImage(); }

  void Show(const DayChart& c) override {
    QChart* chart = this->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
      chart->removeAxis(axis);
      delete axis;
    }
    chart->setTitle(RichTextEscaped(c.title));

    // Time of day, labelled at a step that gives a handful of labels.
    const double span = c.xTo - c.xFrom;
    const double step = span <= 20 ? 2 : span <= 60 ? 5 : span <= 180 ? 15 : 30;
    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setRange(c.xFrom, c.xTo);
    x->setStartValue(c.xFrom - 1);
    for (double m = std::ceil(c.xFrom / step) * step; m <= c.xTo; m += step) x->append(RichTextEscaped(ClockText(m)), m);
    x->setTitleText(RichTextEscaped(QStringLiteral("北京时间")));
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis* left = ValueAxis(c.left);
    chart->addAxis(left, Qt::AlignLeft);
    QValueAxis* right = nullptr;
    if (c.hasRight) {
      right = ValueAxis(c.right);
      chart->addAxis(right, Qt::AlignRight);
    }

    // The gaps first, under the lines: a pale band over the whole height, one legend entry
    // per kind.
    bool named[2] = {false, false};
    for (const DayChart::Band& band : c.bands) {
      auto* area = new QAreaSeries;
      auto* upper = new QLineSeries(area);
      auto* lower = new QLineSeries(area);
      const double lo = std::min(c.left.min, c.left.max), hi = std::max(c.left.min, c.left.max);
      upper->append(band.from, hi);
      upper->append(band.to, hi);
      lower->append(band.from, lo);
      lower->append(band.to, lo);
      area->setUpperSeries(upper);
      area->setLowerSeries(lower);
      const bool feed = band.why == journal::Gap::Why::FeedDown;
      area->setName(RichTextEscaped(GapText(band.why)));
      area->setColor(feed ? QColor(255, 200, 120, 110) : QColor(170, 170, 170, 90));
      area->setBorderColor(Qt::transparent);
      area->setProperty("vennorGap", true);
      chart->addSeries(area);
      area->attachAxis(x);
      area->attachAxis(left);
      bool& shown = named[feed ? 1 : 0];
      for (QLegendMarker* marker : chart->legend()->markers(area)) marker->setVisible(!shown);
      shown = true;
    }

    for (const DayChart::Line& line : c.lines) {
      QAbstractAxis* against = line.onRight && right != nullptr ? static_cast<QAbstractAxis*>(right) : left;
      // An empty line still has its legend entry.
      const std::size_t runs = std::max<std::size_t>(line.runs.size(), 1);
      for (std::size_t r = 0; r < runs; ++r) {
        auto* series = new QLineSeries;
        series->setName(RichTextEscaped(line.name));
        QPen pen(line.color);
        pen.setWidthF(2.0);
        series->setPen(pen);
        if (r < line.runs.size()) {
          for (const QPointF& p : line.runs[r]) series->append(p);
          series->setPointsVisible(line.runs[r].size() == 1);  // a lone point shows as a dot
        }
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(against);
        if (r > 0)
          for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
      }
    }
  }
};

class Charts final : public IDayCharts {
 public:
  IDayChartView* MakeView(QWidget* parent) override { return new ChartView(parent); }
};

}  // namespace

// C linkage keeps the name unmangled for lookup by symbol. The object is static, so the caller
// must not delete it, and the pointer holds only while the module stays loaded. A version other
// than kDayChartsInterface gets null.
extern "C" Q_DECL_EXPORT IDayCharts* vennor_day_charts(int version) {
  static Charts charts;
  return version == kDayChartsInterface ? &charts : nullptr;
}
