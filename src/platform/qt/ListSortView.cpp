// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ListSortView.h"

#include <algorithm>
#include <numeric>

ListSortView::ListSortView(const ListCtrlModel& list, QObject* parent) : QAbstractProxyModel(parent), m_list(list) {
  // The list is read-only to its views; the cast only lets the proxy's base hold it.
  QAbstractProxyModel::setSourceModel(const_cast<ListCtrlModel*>(&list));
  Resort(/*quiet=*/true);
  connect(&list, &QAbstractItemModel::dataChanged, this, &ListSortView::CellsChanged);
  connect(&list, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
  connect(&list, &QAbstractItemModel::columnsAboutToBeInserted, this,
          [this](const QModelIndex&, int first, int last) { beginInsertColumns(QModelIndex(), first, last); });
  connect(&list, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
  // Rows come at set-up, before any sort: each is shown where the list has it.
  connect(&list, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int last) {
    const int at = m_column < 0 ? first : static_cast<int>(m_order.size());
    beginInsertRows(QModelIndex(), at, at + last - first);
  });
  connect(&list, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    if (m_column < 0) {
      Resort(/*quiet=*/true);
      endInsertRows();
      return;
    }
    // Shown at the end at first, then sorted in.
    for (int& row : m_order)
      if (row >= first) row += last - first + 1;
    for (int r = first; r <= last; ++r) m_order.push_back(r);
    m_shownAt.assign(m_order.size(), -1);
    for (std::size_t shown = 0; shown < m_order.size(); ++shown)
      m_shownAt[static_cast<std::size_t>(m_order[shown])] = static_cast<int>(shown);
    endInsertRows();
    Resort();
  });
  // The list sorted its own rows (SortItems): the view shows them in the new order.
  connect(&list, &QAbstractItemModel::layoutAboutToBeChanged, this,
          [this] { emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint); });
  connect(&list, &QAbstractItemModel::layoutChanged, this, [this] {
    Resort(/*quiet=*/true);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  });
}

void ListSortView::SortBy(int column, bool ascending, Before before) {
  const bool sorts = column >= 0 && column < m_list.GetColumnCount() && before;
  m_column = sorts ? column : -1;
  m_ascending = ascending;
  m_before = sorts ? std::move(before) : nullptr;
  Resort();
}

void ListSortView::Resort(bool quiet, bool always) {
  const int n = m_list.GetItemCount();
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  if (m_column >= 0) {
    std::vector<QString> keys(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) keys[static_cast<std::size_t>(r)] = m_list.GetItemText(r, m_column);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const QString& ka = keys[static_cast<std::size_t>(a)];
      const QString& kb = keys[static_cast<std::size_t>(b)];
      return m_ascending ? m_before(ka, kb) : m_before(kb, ka);
    });
  }
  if (order == m_order && !always) return;
  // Only the rows move: the horizontal header (column widths, a drag in progress) is left
  // alone, and persistent places stay where they are.
  if (!quiet) emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  m_order = std::move(order);
  m_shownAt.assign(m_order.size(), -1);
  for (std::size_t shown = 0; shown < m_order.size(); ++shown)
    m_shownAt[static_cast<std::size_t>(m_order[shown])] = static_cast<int>(shown);
  if (!quiet) emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListSortView::CellsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  if (!topLeft.isValid() || !bottomRight.isValid()) return;
  // A held sort sorts again after every change of its column, as one layout change (which
  // repaints every row), moved or not.
  if (m_column >= topLeft.column() && m_column <= bottomRight.column()) {
    Resort(/*quiet=*/false, /*always=*/true);
    return;
  }
  int first = -1, last = -1;
  for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
    const int shown = ShownRow(r);
    if (shown < 0) continue;
    first = first < 0 ? shown : std::min(first, shown);
    last = std::max(last, shown);
  }
  if (first >= 0) emit dataChanged(index(first, topLeft.column()), index(last, bottomRight.column()), roles);
}

int ListSortView::ListRow(int shownRow) const {
  return shownRow >= 0 && shownRow < static_cast<int>(m_order.size()) ? m_order[static_cast<std::size_t>(shownRow)] : -1;
}

int ListSortView::ShownRow(int listRow) const {
  return listRow >= 0 && listRow < static_cast<int>(m_shownAt.size()) ? m_shownAt[static_cast<std::size_t>(listRow)] : -1;
}

QModelIndex ListSortView::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return QModelIndex();
  return createIndex(row, column);
}

QModelIndex ListSortView::parent(const QModelIndex&) const { return QModelIndex(); }

int ListSortView::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int ListSortView::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_list.GetColumnCount(); }

QModelIndex ListSortView::mapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid() || proxyIndex.model() != this) return QModelIndex();
  return m_list.index(ListRow(proxyIndex.row()), proxyIndex.column());
}

QModelIndex ListSortView::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid() || sourceIndex.model() != &m_list) return QModelIndex();
  return index(ShownRow(sourceIndex.row()), sourceIndex.column());
}
