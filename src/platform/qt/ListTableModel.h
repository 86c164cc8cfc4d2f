// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A list control's rows as Qt's item views read them: one table model over a ListCtrlModel,
// which stays the store. Display text, text and background colour, alignment per cell; the
// captions, their colour and alignment in the horizontal header. Read-only to the views.
//
// The list's owner (CXListCtrl) tells it of every change through the functions below, which
// emit the matching model signals. UI thread only, like the list itself.
#include <QAbstractTableModel>

#include "surface/ListCtrl.h"

class ListTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ListTableModel(const ListCtrlModel& list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  const ListCtrlModel& List() const { return m_list; }

  // Around a change of the list's structure: the Begin call before the list changes, the
  // End call after.
  void BeginStructureChange(ListCtrlModel::StructureChange change, int index);
  void EndStructureChange(ListCtrlModel::StructureChange change, int index);
  // Cells [firstRow, lastRow] x [firstCol, lastCol] changed (one dataChanged).
  void CellsChanged(int firstRow, int firstCol, int lastRow, int lastCol);
  void HeaderChanged();

 private:
  const ListCtrlModel& m_list;
};
