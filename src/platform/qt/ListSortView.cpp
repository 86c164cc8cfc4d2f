// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ListSortView.h"

ListSortView::ListSortView(const ListCtrlModel& list, QObject* parent) : QSortFilterProxyModel(parent), m_list(list) {
  // The model is read-only to its views; the cast only lets Qt's proxy connect to it.
  setSourceModel(const_cast<ListCtrlModel*>(&list));
  setDynamicSortFilter(true);
}

void ListSortView::SortBy(int column, bool ascending, Before before) {
  if (column < 0 || column >= m_list.GetColumnCount() || !before) {
    m_before = nullptr;
    sort(-1);
    return;
  }
  const bool sameRule = column == sortColumn();
  m_before = std::move(before);
  // A new rule on the same column and direction: Qt's sort would see nothing to do.
  if (sameRule && sortOrder() == (ascending ? Qt::AscendingOrder : Qt::DescendingOrder)) invalidate();
  else sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool ListSortView::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (!m_before) return left.row() < right.row();
  return m_before(m_list.GetItemText(left.row(), left.column()), m_list.GetItemText(right.row(), right.column()));
}

int ListSortView::ListRow(int shownRow) const {
  if (shownRow < 0 || shownRow >= rowCount()) return -1;
  return mapToSource(index(shownRow, 0)).row();
}

int ListSortView::ShownRow(int listRow) const {
  if (listRow < 0 || listRow >= m_list.GetItemCount()) return -1;
  return mapFromSource(m_list.index(listRow, 0)).row();
}

std::vector<int> ListSortView::ShownOrder() const {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(rowCount()));
  for (int r = 0; r < rowCount(); ++r) rows.push_back(ListRow(r));
  return rows;
}
