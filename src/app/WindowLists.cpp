// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowLists.h"

#include <QDesktopServices>
#include <QKeySequence>
#include <algorithm>
#include <iterator>

#include "app/ControlMap.h"
#include "app/StockUrl.h"
#include "app/VennorDlg.h"
#include "app/WindowState.h"
#include "lists/ListSetup.h"
#include "platform/Log.h"

// Ties the list controls to the watch list, the context menus, the ranking sort, the column widths
// and the text zoom. SetUp makes the watch list and hooks each list's view; from then on a menu is
// filled when the view calls its hook, and a menu action that changes the watch list reaches the
// row marks only through the Changed signal. Sort, widths and zoom are applied to the views, so
// the rows that frames write keep their own order. Row numbers therefore come in two kinds, the
// list's own and the view's shown ones, and code that goes from one to the other has to convert.
WindowLists::WindowLists(CVennorDlg& dialog)
    : m_dialog(dialog), m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

void WindowLists::SetUp() {
  // Made before the loop because each list's mark captures the bare pointer. The marks hold that
  // pointer, not the member, so putting another object into m_watchList later would leave them
  // asking the old one.
  m_watchList = std::make_unique<WatchList>(m_watchListPath);
  for (FeedList which : kFeedLists) {
    CXListCtrl& list = *m_dialog.ListControl(ControlIdOf(which));
    // The code names a row's stock: the selection follows it, 复制代码 copies it, the watch
    // list marks by it.
    const ListColumns columns = ColumnsOf(which);
    list.View()->SetKeyColumn(columns.code);
    list.SetRowMark(columns.code, [watch = m_watchList.get()](const QString& code) { return watch->Contains(code); },
                    QStringLiteral("自选"));
    // The list view owns this object as its parent; m_listActions keeps only a QPointer, which
    // turns null when the view goes.
    auto* actions = new ListActions(*list.View(), columns.code, m_dialog);
    m_listActions[static_cast<std::size_t>(which)] = actions;
    // The captures are by value since `actions` and `columns` end with each turn of the loop. The
    // row in the context counts in the order shown, so the code is read from context.shown and not
    // from the list; a negative row gives an empty code.
    list.View()->SetMenuHook([this, actions, columns](QMenu& menu, const ListViewWidget::MenuContext& context) {
      actions->AddEntries(menu, context);
      AddStockMenuActions(menu, context.row >= 0 ? context.shown->GetItemText(context.row, columns.code) : QString());
      AddContextMenuActions(menu);
    });
    list.View()->SetHeaderMenuHook([this](QMenu& menu) { AddContextMenuActions(menu); });
  }
  // The window is the context object, so the connection ends with it. Every list is told, since
  // one code can stand in several of them.
  QObject::connect(m_watchList.get(), &WatchList::Changed, m_dialog.Window(), [this] {
    for (IListCtrl* list : m_dialog.ListControls()) static_cast<CXListCtrl*>(list)->RowMarksChanged();
  });
}

void WindowLists::AddContextMenuActions(QMenu& menu) {
  menu.addSeparator();
  menu.addAction(QStringLiteral("恢复默认布局"), m_dialog.Window(), [this] { m_dialog.StateKeeper().RestoreDefaultLayout(); })
      ->setObjectName(QStringLiteral("restoreLayoutAction"));
  QAction* settings =
      menu.addAction(QStringLiteral("设置…"), m_dialog.Window(), [this] { m_dialog.SessionPart().OpenSettings(); });
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));  // shown only: the window's shortcut acts
}

void WindowLists::AddStockMenuActions(QMenu& menu, const QString& code) {
  menu.addSeparator();
  const bool stock = m_watchList && IsStockCode(code);
  // `watched` implies `stock`, so at most one of the two entries is enabled: a watched code offers
  // only the removal, an unwatched one only the addition, and a text that is no stock code
  // neither.
  const bool watched = stock && m_watchList->Contains(code);
  // The action keeps its own copy of the code, so it acts on the stock the menu was opened for
  // even if a frame has since put another one in that row.
  menu.addAction(QStringLiteral("加入自选"), m_dialog.Window(), [this, code] { ChangeWatchList(code, true); })
      ->setEnabled(stock && !watched);
  menu.addAction(QStringLiteral("移出自选"), m_dialog.Window(), [this, code] { ChangeWatchList(code, false); })
      ->setEnabled(watched);
  m_dialog.DayWindows().AddMenuActions(menu, code);
}

void WindowLists::ChangeWatchList(const QString& code, bool add) {
  if (!m_watchList) return;
  if (add ? m_watchList->Add(code) : m_watchList->Remove(code)) return;  // the marks follow its Changed
  m_dialog.MessageBox(QStringLiteral("无法修改自选列表 %1：%2").arg(m_watchList->Path(), m_watchList->Problem()));
}

void WindowLists::OpenStockPage(int ctlId) {
  CXListCtrl* list = m_dialog.ListControl(ctlId);
  if (list == nullptr || list->View() == nullptr) return;
  const QString tmpl = m_dialog.SessionPart().CurrentSettings().Value(kStockUrlTemplate);
  if (tmpl.isEmpty()) return;  // no setting, no action
  // The stock the user double-clicked, even if a frame moved it out of that row meanwhile.
  const QString code = list->View()->DoubleClickedKey();
  QString refusal;
  // Without a URL the reason goes to the log and nothing is opened; a double-click never brings up
  // a message box from here.
  const std::optional<QUrl> url = StockUrl(tmpl, code, &refusal);
  if (!url) {
    LogWarning(lcApp(), refusal);
    return;
  }
  if (!m_openUrl(*url)) LogWarning(lcApp(), QStringLiteral("the desktop could not open %1").arg(url->toString()));
}

bool WindowLists::SelectStock(FeedList which, const QString& code) {
  CXListCtrl* list = m_dialog.ListControl(ControlIdOf(which));
  ListViewWidget* view = list != nullptr ? list->View() : nullptr;
  if (view == nullptr || code.isEmpty()) return false;
  const int codeColumn = ColumnsOf(which).code;
  // Runs over the list's own rows, and the first one with the code wins. ShownRow then converts:
  // under a sort, row 7 of the list may be shown as row 0, and the view's selection and scrolling
  // take the 0.
  for (int r = 0; r < list->GetItemCount(); ++r) {
    if (list->GetItemText(r, codeColumn) != code) continue;
    const int shown = view->ShownRow(r);
    view->setFocus(Qt::OtherFocusReason);  // lists without LVS_SHOWSELALWAYS show it only so
    view->SetSelectedRow(shown);
    view->scrollTo(view->model()->index(shown, 0));
    return true;
  }
  return false;
}

QString WindowLists::NameInLists(const QString& code) const {
  // The lists are searched in kFeedLists order and the first row with the code decides, even when
  // its name cell is empty.
  for (FeedList which : kFeedLists) {
    const auto* list = static_cast<const CXListCtrl*>(m_dialog.ListControls()[static_cast<std::size_t>(which)]);
    const ListColumns columns = ColumnsOf(which);
    for (int r = 0; r < list->GetItemCount(); ++r)
      if (list->GetItemText(r, columns.code) == code) return list->GetItemText(r, columns.name);
  }
  return QString();
}

LRESULT WindowLists::ClickRankingColumn(int column) {
  const LRESULT result = m_rankingSort.Click(column);
  ShowRankingSort();
  return result;
}

void WindowLists::ShowRankingSort() {
  // The list keeps the server's order, which frames write; its view holds the sort.
  CXListCtrl& ranking = *m_dialog.ListControl(ControlIdOf(FeedList::Ranking));
  // Column -1 means that no sort is held, both for the view's order and for the arrow. The
  // comparison captures the column by value because the view goes on using it after this call.
  const int column = m_rankingSort.Sorted() ? m_rankingSort.SortColumn() : -1;
  ranking.Shown().SortBy(column, m_rankingSort.Ascending(), [column](const QString& a, const QString& b) {
    return RankingTextBefore(column, a, b);
  });
  if (ListViewWidget* view = ranking.View()) view->SetSortArrow(column, m_rankingSort.Ascending());
}

bool WindowLists::SetRankingSort(int column, bool ascending) {
  // The upper bound is tested first, so a column past the end never reaches SetState and the sort
  // held so far stays: with 6 columns, 6 is refused here.
  if (column >= m_dialog.ListControl(ControlIdOf(FeedList::Ranking))->GetColumnCount() ||
      !m_rankingSort.SetState(column, ascending, true))
    return false;
  ShowRankingSort();
  return true;
}

QList<int> WindowLists::ColumnWidths(FeedList which) const {
  const auto* list = static_cast<const CXListCtrl*>(m_dialog.ListControls()[static_cast<std::size_t>(which)]);
  // Without a view yet, the widths come from the column definitions instead.
  if (const ListViewWidget* view = list->View()) return view->ColumnWidths();
  QList<int> widths;
  for (const ListCtrlModel::Column& column : list->Columns()) widths.append(column.width);
  return widths;
}

bool WindowLists::SetColumnWidths(FeedList which, const QList<int>& widths) {
  auto* list = static_cast<CXListCtrl*>(m_dialog.ListControls()[static_cast<std::size_t>(which)]);
  if (list->View() == nullptr || widths.size() != list->GetColumnCount()) return false;
  // All widths are checked before the view gets any, so a refused set leaves no column changed.
  for (int w : widths)
    if (w < 0 || w > kMaxColumnWidth) return false;
  list->View()->SetColumnWidths(widths);
  return true;
}

bool WindowLists::SetListZoom(int percent) {
  if (std::find(std::begin(kListZoomSteps), std::end(kListZoomSteps), percent) == std::end(kListZoomSteps)) return false;
  if (percent == m_listZoom) return true;
  m_listZoom = percent;
  for (IListCtrl* list : m_dialog.ListControls())
    if (ListViewWidget* view = static_cast<CXListCtrl*>(list)->View()) view->SetTextZoom(percent);
  return true;
}

void WindowLists::StepListZoom(int steps) {
  if (steps == 0) {
    SetListZoom(100);
    return;
  }
  // Only SetListZoom changes m_listZoom, and only to a value found in the table, so the search
  // finds the current step.
  const auto* at = std::find(std::begin(kListZoomSteps), std::end(kListZoomSteps), m_listZoom);
  // The signed type lets the sum drop below zero before clamping: from index 0, -1 step gives -1
  // and ends at 0. At the last index, +1 comes back to the same percent, and SetListZoom returns
  // without touching the views.
  const auto index = std::clamp<std::ptrdiff_t>(at - std::begin(kListZoomSteps) + steps, 0, std::size(kListZoomSteps) - 1);
  SetListZoom(kListZoomSteps[index]);
}
