// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day's windows the lists' menu opens (今日轨迹, 今日提醒, 今日市场), each while it is
// open, and what they read.
//
// Thread contract: UI thread only.
#include <QMenu>
#include <QPointer>
#include <QString>
#include <optional>

#include "dayview/DayWindows.h"

class CVennorDlg;

class DayWindowsHost {
 public:
  // UI thread. `dialog` owns the part and outlives it; the windows are the dialog's children.
  explicit DayWindowsHost(CVennorDlg& dialog) : m_dialog(dialog) {}

  // Each opens, or raises the one already open. 今日轨迹 shows `code` when it is a code (its
  // name, when empty, from the lists); with none it waits for one typed. UI thread.
  TrackWindow* OpenTrackWindow(const QString& code = QString(), const QString& name = QString());
  AlertsWindow* OpenAlertsWindow();
  MarketWindow* OpenMarketWindow();
  // What the day's windows read. Default: the journal the window writes (or would), today by
  // the exchange's date (a replaying window: the journal and day it plays), each read on the
  // window's worker. Tests give their own. UI thread.
  void SetDayQueries(DayQueries queries) { m_dayQueries = std::move(queries); }
  DayQueries CurrentDayQueries() const;
  // 今日轨迹 (for `code`, the stock the menu was opened on, when it is one), 今日提醒, 今日市场.
  // UI thread.
  void AddMenuActions(QMenu& menu, QString code);

 private:
  CVennorDlg& m_dialog;
  QPointer<TrackWindow> m_trackWindow;
  QPointer<AlertsWindow> m_alertsWindow;
  QPointer<MarketWindow> m_marketWindow;
  std::optional<DayQueries> m_dayQueries;
};
