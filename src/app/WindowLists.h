// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the trader does with the five lists beyond reading them: the lists' context menus
// (copy and export from ListActions, then the window's entries), the watch list (自选) and
// its marks, a double-click that opens a stock's page, selecting a stock's row, the ranking
// list's sort and the lists' column widths.
//
// Thread contract: UI thread only, except where a member says otherwise.
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>

#include "listactions/ListActions.h"
#include "lists/RankingSort.h"
#include "platform/qt/WinDefs.h"
#include "surface/WindowSurface.h"
#include "watch/WatchList.h"

class CVennorDlg;

class WindowLists {
 public:
  // UI thread. `dialog` owns the part and its lists, and outlives it.
  explicit WindowLists(CVennorDlg& dialog);

  // Before Create or DoModal: the watch list (自选) is `path` (default DefaultWatchListPath()).
  // The window reads it when it is built and again whenever it changes on disk; a watched
  // stock's row is drawn bold in every list and described as 自选 to assistive technology.
  // UI thread only.
  void KeepWatchListIn(const QString& path) { m_watchListPath = path; }
  // UI thread, when the window has set up its lists: reads the watch list, and gives each
  // list its key (the code column: the selection follows it, 复制代码 copies it, the watch
  // list marks by it), its copy and export actions and its context menu.
  void SetUp();
  // The watch list; null before the window is built. UI thread (its Contains: any thread).
  WatchList* Watch() const { return m_watchList.get(); }

  // Copying from list `which` and exporting it; null before the window is built or once it
  // has gone. UI thread only.
  ListActions* Actions(FeedList which) const { return m_listActions[static_cast<std::size_t>(which)].data(); }

  // Opens a stock's page (a double-click on a row). Default: QDesktopServices::openUrl.
  // Tests set their own. UI thread only.
  using UrlOpener = std::function<bool(const QUrl&)>;
  void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
  // A double-click on the list with template id `ctlId`: opens StockUrlTemplate for the
  // row's code. UI thread.
  void OpenStockPage(int ctlId);
  // Selects the row of `code` in list `which`, scrolled into view and with the keyboard's
  // focus; false, and nothing selected, when the list does not show the code now. UI thread.
  bool SelectStock(FeedList which, const QString& code);
  // The name the lists show for `code`, or empty. UI thread.
  QString NameInLists(const QString& code) const;

  // A click on the ranking list's heading `column`: sorts by it (the notification's result).
  // UI thread.
  LRESULT ClickRankingColumn(int column);
  // The last clicked heading of the ranking list. UI thread only.
  int SortColumn() const { return m_rankingSort.SortColumn(); }
  // The direction of the ranking list's sort (true before any click). UI thread only.
  bool SortAscending() const { return m_rankingSort.Ascending(); }
  // The ranking list's sort (column, direction of the last sort, whether one is held), and
  // taking a kept one: the list is sorted so at once and after every frame, with its arrow.
  // False for a column the list does not have. UI thread only.
  const RankingSort& RankingSortState() const { return m_rankingSort; }
  bool SetRankingSort(int column, bool ascending);

  // The own widths of a list's columns in pixels, in the list's column order: the template's,
  // or the user's drag (the list shares any extra room among the columns not dragged; its
  // header shows the result). UI thread only.
  QList<int> ColumnWidths(FeedList which) const;
  // Gives a list these widths as a user's drag would (0 or the template's width: the
  // template's); a count other than its column count or a width outside [0, kMaxColumnWidth]
  // changes nothing (false). UI thread only.
  bool SetColumnWidths(FeedList which, const QList<int>& widths);
  // The lists' text size in percent (kListZoomSteps; Ctrl+=, Ctrl+- and Ctrl+0 step it), kept
  // with the window's state. A size that is not a step changes nothing (false). UI thread,
  // with the window built.
  int ListZoom() const { return m_listZoom; }
  bool SetListZoom(int percent);
  // By `steps` of kListZoomSteps, within them; 0: back to 100. UI thread.
  void StepListZoom(int steps);

 private:
  // A list's context menu: the list's copy and export entries (ListActions), then these:
  // 加入自选 / 移出自选 and the day's windows for the row's stock (`code` as the row showed
  // it then; empty: no row, or a row without a code), then 设置….
  void AddStockMenuActions(QMenu& menu, const QString& code);
  void AddContextMenuActions(QMenu& menu);
  void ChangeWatchList(const QString& code, bool add);
  void ShowRankingSort();  // the arrow where the sort is

  CVennorDlg& m_dialog;
  QString m_watchListPath = DefaultWatchListPath();
  std::unique_ptr<WatchList> m_watchList;  // from SetUp; read by the alert worker
  std::array<QPointer<ListActions>, kFeedListCount> m_listActions;  // each a child of its list view
  UrlOpener m_openUrl;
  int m_listZoom = 100;
  RankingSort m_rankingSort;  // the sort direction and the last clicked column
};
