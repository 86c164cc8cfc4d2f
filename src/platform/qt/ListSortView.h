// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A list's rows as its view shows them: the list's own order, or sorted by one column with
// a rule of the caller's. The list (the model underneath) keeps the order it is written in,
// so a sort never moves a row that the next write goes to; the view re-sorts the rows that
// change, and what it holds (selection, current cell) goes with them. UI thread only, like
// the list.
#include <QSortFilterProxyModel>
#include <functional>

#include "surface/ListCtrl.h"

class ListSortView : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  // Whether a row whose sort-column text is `a` goes before one whose text is `b` in
  // ascending order. REQUIRES: a strict weak ordering (descending is its reverse).
  using Before = std::function<bool(const QString& a, const QString& b)>;

  // REQUIRES: `list` outlives the view.
  explicit ListSortView(const ListCtrlModel& list, QObject* parent = nullptr);

  // Holds the rows sorted by `column` in the direction given, by `before`, from now on
  // (one layout change). A column outside the list, or an empty rule: the list's order.
  void SortBy(int column, bool ascending, Before before);

  // The list's row shown at `shownRow`, and where the list's `listRow` is shown; -1 for none.
  int ListRow(int shownRow) const;
  int ShownRow(int listRow) const;
  // The list's rows in the order shown.
  std::vector<int> ShownOrder() const;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  const ListCtrlModel& m_list;
  Before m_before;
};
