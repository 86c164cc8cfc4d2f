// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day's windows beside the main window: 今日提醒 (the day's alerts), 今日轨迹 (a stock's
// day) and 今日市场 (the market's day). Each reads the journal through a query it is given,
// on a worker (DayQueryRunner): "读取中…" until the result comes, then the result or the
// error in the window. Closing a window cancels its query and never waits for it.
//
// The charts come from the chart module (DayCharts.h), loaded when the first chart window is
// made; without it a chart window says so in place of the chart and shows the rest.
//
// Thread contract: UI thread only. The queries run on a worker and must end soon after stop
// is requested.
#include <QString>
#include <QWidget>
#include <functional>
#include <stop_token>
#include <vector>

#include "dayview/DayChart.h"
#include "dayview/DayQueryRunner.h"
#include "journal/DayQuery.h"

class IDayChartView;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

// What the windows read. Each is called on a worker thread; false with `error` set when the
// read failed.
struct DayQueries {
  using Alerts = std::function<bool(std::stop_token, std::vector<journal::AlertEntry>*, QString* error)>;
  // `name`: the stock's name as the window knows it (may be empty).
  using Track = std::function<bool(std::stop_token, const QString& code, const QString& name, journal::DayTrack*,
                                   QString* error)>;
  using Market = std::function<bool(std::stop_token, journal::MarketDay*, QString* error)>;
  Alerts alerts;
  Track track;
  Market market;
};

// The queries on the journal at `path` for the exchange's day `day` (YYYY-MM-DD): each opens
// its own reader on the worker that runs it.
DayQueries JournalDayQueries(const QString& path, const QString& day);

// The common frame: a line saying what the window is doing (读取中…, an error, or what it
// shows), a 刷新 button that reads again, and the query's runner.
class DayWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own over `parent`; deleted when closed.
  DayWindow(const QString& title, QWidget* parent);

  // The status line's text, and whether it tells of a failure.
  QString StatusText() const;
  bool StatusIsError() const { return m_statusError; }
  // A query is under way.
  bool Busy() const { return m_runner.Busy(); }
  // Reads again.
  virtual void Refresh() = 0;
  // Reads from now on through its query of `queries` (the window's day moves on with it).
  virtual void UseQueries(const DayQueries& queries) = 0;

 protected:
  void ShowStatus(const QString& text, bool error);
  QVBoxLayout* m_layout = nullptr;
  QHBoxLayout* m_top = nullptr;  // the status line and the buttons
  DayQueryRunner m_runner;

 private:
  QLabel* m_status = nullptr;
  bool m_statusError = false;
};

// 今日提醒: the day's alerts, newest first (time, code, name, list, rank). Choosing a row
// (a click, or Enter) calls `choose` with its code and list id (0: an alert of no list).
class AlertsWindow : public DayWindow {
  Q_OBJECT

 public:
  using Choose = std::function<void(const QString& code, std::int32_t listId)>;
  AlertsWindow(DayQueries::Alerts query, Choose choose, QWidget* parent);
  void Refresh() override;
  void UseQueries(const DayQueries& queries) override { m_query = queries.alerts; }
  QTableWidget* Table() const { return m_table; }

 private:
  void Show(const std::vector<journal::AlertEntry>& alerts);
  void ChooseRow(int row);
  DayQueries::Alerts m_query;
  Choose m_choose;
  QTableWidget* m_table = nullptr;
  std::vector<journal::AlertEntry> m_alerts;
};

// A window with a chart: the chart (or why there is none), 保存图片… and 复制图片.
class ChartDayWindow : public DayWindow {
  Q_OBJECT

 public:
  // Null when the module could not be loaded (ChartProblem() says why).
  IDayChartView* Chart() const { return m_chart; }
  QString ChartProblem() const { return m_chartProblem; }
  // What the chart was last given.
  const DayChart& Drawn() const { return m_drawn; }
  // Writes the chart as a PNG at `path` (whole or not at all); false with a message in the
  // status line when it cannot.
  bool SavePicture(const QString& path);
  // Puts the chart on the clipboard as an image.
  bool CopyPicture();
  // Asks where 保存图片… writes; an empty answer cancels. Default: a file dialog.
  using SavePathChooser = std::function<QString(QWidget* parent, const QString& suggestedName)>;
  void SetSavePathChooser(SavePathChooser chooser) { m_choosePath = std::move(chooser); }

 protected:
  ChartDayWindow(const QString& title, QWidget* parent);
  // Puts the chart (or the module's failure) into the layout at this point.
  void AddChart(int stretch);
  void Draw(const DayChart& chart);
  virtual QString PictureName() const = 0;

 private:
  IDayChartView* m_chart = nullptr;
  QLabel* m_noChart = nullptr;
  QString m_chartProblem;
  DayChart m_drawn;
  QPushButton* m_save = nullptr;
  QPushButton* m_copy = nullptr;
  SavePathChooser m_choosePath;
};

// 今日轨迹: a stock's day. A code of 1 to 6 letters and digits is asked for (journal::
// IsTrackCode); anything else is refused with a message and no query.
class TrackWindow : public ChartDayWindow {
  Q_OBJECT

 public:
  TrackWindow(DayQueries::Track query, QWidget* parent);
  // Shows the day of `code` (typed into the code box as well); false when it is refused.
  bool ShowCode(const QString& code, const QString& name = QString());
  void Refresh() override;
  void UseQueries(const DayQueries& queries) override { m_query = queries.track; }
  QString Code() const { return m_code; }
  QLineEdit* CodeEdit() const { return m_codeEdit; }
  QTableWidget* StaysTable() const { return m_stays; }
  QTableWidget* EventsTable() const { return m_events; }
  QString SummaryText() const;

 protected:
  QString PictureName() const override;

 private:
  void Show(const journal::DayTrack& track);
  DayQueries::Track m_query;
  QString m_code, m_name;
  QLineEdit* m_codeEdit = nullptr;
  QLabel* m_summary = nullptr;
  QTableWidget* m_stays = nullptr;
  QTableWidget* m_events = nullptr;
};

// 今日市场: the four indices' change and the 涨/跌/平 counts through the day, one chart.
class MarketWindow : public ChartDayWindow {
  Q_OBJECT

 public:
  MarketWindow(DayQueries::Market query, QWidget* parent);
  void Refresh() override;
  void UseQueries(const DayQueries& queries) override { m_query = queries.market; }

 protected:
  QString PictureName() const override;

 private:
  void Show(const journal::MarketDay& day);
  DayQueries::Market m_query;
  QString m_day;
};

// "HH:mm:ss" of `atMs` in Beijing time.
QString DayClockText(std::int64_t atMs);
