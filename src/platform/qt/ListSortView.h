// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A list's rows as its view shows them: the list's own order, or sorted by one column with
// a rule of the caller's. The list (the model underneath) keeps the order it is written in,
// so a sort never moves a row that the next write goes to; after each change of the sort
// column the view sorts the rows again, as one layout change. What the view's users
// hold (selection, an assistive reader's cell) stays at its place, as on a list control
// whose rows are sorted: the list view moves its selection to follow the stock. UI thread
// only, like the list.
#include <QAbstractProxyModel>
#include <functional>
#include <vector>

#include "surface/ListCtrl.h"

class ListSortView : public QAbstractProxyModel {
  Q_OBJECT
 public:
  // Whether a row whose sort-column text is `a` goes before one whose text is `b` in
  // ascending order. REQUIRES: a strict weak ordering (descending is its reverse).
  using Before = std::function<bool(const QString& a, const QString& b)>;

  // REQUIRES: `list` outlives the view.
  explicit ListSortView(const ListCtrlModel& list, QObject* parent = nullptr);

  // Holds the rows sorted by `column` in the direction given, by `before` (equal rows in
  // the list's order), from now on. A column outside the list, or an empty rule: the
  // list's order.
  void SortBy(int column, bool ascending, Before before);

  // The list's row shown at `shownRow`, and where the list's `listRow` is shown; -1 for none.
  int ListRow(int shownRow) const;
  int ShownRow(int listRow) const;
  // The list's rows in the order shown.
  const std::vector<int>& ShownOrder() const { return m_order; }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

 private:
  // The order the rule gives now; changed (or `always`): one layout change, unless `quiet`.
  void Resort(bool quiet = false, bool always = false);
  void CellsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

  const ListCtrlModel& m_list;
  int m_column = -1;
  bool m_ascending = true;
  Before m_before;
  std::vector<int> m_order;   // shown row -> list row
  std::vector<int> m_shownAt; // list row -> shown row
};
