// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowStateKeeper.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <array>

#include "app/ControlMap.h"
#include "app/VennorDlg.h"
#include "platform/Log.h"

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
  for (FeedList which : kFeedLists) state.columnWidths[static_cast<std::size_t>(which)] = lists.ColumnWidths(which);
  state.listZoom = lists.ListZoom();
  return state;
}

void WindowStateKeeper::ApplyState(const WindowState& state) {
  QDialog* window = m_dialog.Window();
  if (window == nullptr) return;
  if (!state.geometry.isEmpty()) {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    window->setGeometry(PlaceOnScreens(state.geometry, screens));
  }
  if (state.maximised) window->setWindowState(window->windowState() | Qt::WindowMaximized);
  WindowLists& lists = m_dialog.Lists();
  // A run that never clicked a heading left the list in the server's order.
  if (state.sortColumn != 0 || !state.sortAscending) lists.SetRankingSort(state.sortColumn, state.sortAscending);
  for (FeedList which : kFeedLists)
    if (const QList<int>& widths = state.columnWidths[static_cast<std::size_t>(which)]; !widths.isEmpty())
      lists.SetColumnWidths(which, widths);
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
