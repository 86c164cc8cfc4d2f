// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowStateKeeper.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <array>

#include "app/ControlMap.h"
#include "app/VennorDlg.h"
#include "platform/Log.h"

namespace {

// The edges of the window's frame as the window system gives them. Until it has framed the
// window (some do so only once it shows) they are unknown: the frame the style draws for a
// window inside a window is assumed, a title bar on top and thin edges.
QMargins FrameMargins(QWidget& window) {
  window.winId();  // the platform window, which knows its frame where the window system tells it early
  const QMargins known = window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
  if (!known.isNull() || window.isVisible()) return known;
  const QStyle* style = window.style();
  const int edge = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
  return QMargins(edge, style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) + edge, edge, edge);
}

ListViewWidget* ViewOf(CVennorDlg& dialog, FeedList which) {
  return static_cast<CXListCtrl*>(dialog.ListControls()[static_cast<std::size_t>(which)])->View();
}

}  // namespace

WindowState WindowStateKeeper::StateNow() const {
  WindowState state;
  if (const QDialog* window = m_dialog.Window()) {
    state.geometry = window->normalGeometry();
    state.maximised = window->isMaximized();
  }
  const WindowLists& lists = m_dialog.Lists();
  const RankingSort& sort = lists.RankingSortState();
  // No held sort is kept as the server's order (序号 ascending).
  state.sortColumn = sort.Sorted() ? sort.SortColumn() : 0;
  state.sortAscending = sort.Sorted() ? sort.Ascending() : true;
  for (FeedList which : kFeedLists) {
    const auto i = static_cast<std::size_t>(which);
    if (const ListViewWidget* view = ViewOf(m_dialog, which)) {
      state.columnWidths[i] = view->DraggedWidths();
      state.columnOrder[i] = view->ColumnOrder();
      state.hiddenColumns[i] = view->HiddenColumns();
    }
  }
  state.listZoom = lists.ListZoom();
  return state;
}

void WindowStateKeeper::ApplyState(const WindowState& state) {
  QDialog* window = m_dialog.Window();
  if (window == nullptr) return;
  if (!state.geometry.isEmpty()) {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    window->setGeometry(PlaceOnScreens(state.geometry, FrameMargins(*window), screens));
  }
  if (state.maximised) window->setWindowState(window->windowState() | Qt::WindowMaximized);
  WindowLists& lists = m_dialog.Lists();
  // A run that never clicked a heading left the list in the server's order.
  if (state.sortColumn != 0 || !state.sortAscending) lists.SetRankingSort(state.sortColumn, state.sortAscending);
  for (FeedList which : kFeedLists) {
    const auto i = static_cast<std::size_t>(which);
    if (!state.columnWidths[i].isEmpty()) lists.SetColumnWidths(which, state.columnWidths[i]);
    ListViewWidget* view = ViewOf(m_dialog, which);
    if (view == nullptr) continue;
    if (!state.columnOrder[i].isEmpty()) view->SetColumnOrder(state.columnOrder[i]);
    for (int column : state.hiddenColumns[i]) view->SetColumnHidden(column, true);
  }
  lists.SetListZoom(state.listZoom);
}

void WindowStateKeeper::Restore() {
  if (m_statePath.isEmpty()) return;
  std::array<int, kFeedListCount> columnCounts{};
  for (FeedList which : kFeedLists)
    columnCounts[static_cast<std::size_t>(which)] = m_dialog.ListControl(ControlIdOf(which))->GetColumnCount();
  QString problem;
  const WindowState state = ReadWindowState(m_statePath, columnCounts, &problem);
  if (!problem.isEmpty()) LogWarning(lcApp(), QStringLiteral("window state %1 ignored: %2").arg(m_statePath, problem));
  ApplyState(state);
}

void WindowStateKeeper::Save() {
  // A window that never showed has no place of its own to keep: the last one stays.
  if (m_statePath.isEmpty() || m_dialog.Window()->windowHandle() == nullptr) return;
  QString problem;
  if (!WriteWindowState(m_statePath, StateNow(), &problem))
    LogWarning(lcApp(), QStringLiteral("cannot keep the window state in %1: %2").arg(m_statePath, problem));
}

void WindowStateKeeper::RestoreDefaultLayout() {
  for (FeedList which : kFeedLists)
    if (ListViewWidget* view = ViewOf(m_dialog, which)) view->ResetColumns();
  QDialog* window = m_dialog.Window();
  if (window == nullptr) return;
  // The size the window opens at, centred on the screen it is on.
  window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
  window->resize(window->minimumSize());
  if (const QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    const QMargins frame = FrameMargins(*window);
    QRect placed(QPoint(), window->size());
    placed.moveCenter(area.center() + QPoint((frame.left() - frame.right()) / 2, (frame.top() - frame.bottom()) / 2));
    window->setGeometry(PlaceOnScreens(placed, frame, {area}));
  }
}
