// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart windows' drawing lives in a module of its own (libvennor_daycharts.so, on Qt
// Charts), loaded when the first chart window opens, so that the program's start-up does
// not map Qt Charts and its dependencies. This is all the program knows of it.
//
// The module is looked for only where the program's own files are: beside the executable's
// folder in lib/…/vennor (the installed layout and the build tree's). Nothing from the
// environment or the working folder picks it.
//
// Thread contract: UI thread only.
#include <QImage>
#include <QString>

#include "dayview/DayChart.h"

class QWidget;

// One chart on screen. The object is its widget: it goes with its parent.
class IDayChartView {
 public:
  virtual QWidget* Widget() = 0;
  // Draws `chart` in place of what was drawn.
  virtual void Show(const DayChart& chart) = 0;
  // The chart as it is drawn now, at the widget's size (for 保存图片 and 复制图片).
  virtual QImage Picture() = 0;

 protected:
  ~IDayChartView() = default;
};

class IDayCharts {
 public:
  // A new chart view, a child of `parent`.
  virtual IDayChartView* MakeView(QWidget* parent) = 0;

 protected:
  ~IDayCharts() = default;
};

// The module's entry (extern "C"): its charts for a caller of interface `version`, or null
// when the module was built for another.
inline constexpr int kDayChartsInterface = 1;
inline constexpr char kDayChartsEntry[] = "vennor_day_charts";
using DayChartsEntry = IDayCharts* (*)(int version);

// Loads the module at the first call and keeps it; null with `error` set (in Chinese, for the
// window) when it cannot be loaded. A failure is tried again at the next call.
IDayCharts* LoadDayCharts(QString* error);
// Where LoadDayCharts looks: the file beside the program (its folder's ../lib…/vennor). Tests
// name another before the first load.
QString DayChartsModulePath();
void SetDayChartsModulePath(const QString& path);
