// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A list control's rows as Qt's item views read them: one table model over a ListCtrlModel,
// which stays the store. Display text, text and background colour, alignment per cell; the
// captions, their colour and alignment in the horizontal header. Read-only to the views.
//
// The list's owner (CXListCtrl) tells it of every change through the functions below, which
// emit the matching model signals. UI thread only, like the list itself.
#include <QAbstractTableModel>
#include <functional>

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

  // Rows whose key column holds a text `marked` accepts are drawn in bold (FontRole), and
  // each of their cells is described as `word` to assistive technology; neither touches a
  // cell's text or colours. Null: no row is marked.
  using RowMark = std::function<bool(const QString& key)>;
  void SetRowMark(int keyColumn, RowMark marked, QString word);
  bool RowMarked(int row) const;
  // What `marked` accepts changed: every row is looked at again (one dataChanged).
  void RowMarksChanged();

  // Around a change of the list's structure: the Begin call before the list changes, the
  // End call after.
  void BeginStructureChange(ListCtrlModel::StructureChange change, int index);
  void EndStructureChange(ListCtrlModel::StructureChange change, int index);
  // Cells [firstRow, lastRow] x [firstCol, lastCol] changed (one dataChanged; the whole
  // rows when the key column is among them, since the mark follows it).
  void CellsChanged(int firstRow, int firstCol, int lastRow, int lastCol);
  void HeaderChanged();

 private:
  const ListCtrlModel& m_list;
  int m_keyColumn = -1;
  RowMark m_marked;
  QString m_markWord;
};
