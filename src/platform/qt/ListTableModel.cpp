// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ListTableModel.h"

#include <QColor>
#include <QFont>

#include "platform/qt/DeviceContext.h"

namespace {

Qt::Alignment ColumnAlignment(int format) {
  return ((format & LVCFMT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace

ListTableModel::ListTableModel(const ListCtrlModel& list, QObject* parent) : QAbstractTableModel(parent), m_list(list) {}

// A valid parent is a cell, and cells in a table have no children, so both counts are 0 there.
int ListTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_list.GetItemCount(); }

int ListTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_list.GetColumnCount();
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
  // Leaving on a null cell also keeps the column lookup for the alignment below from running
  // without a cell.
  const ListCtrlModel::Cell* cell = m_list.CellAt(index.row(), index.column());
  if (cell == nullptr) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return cell->text;
    case Qt::ForegroundRole: return ToQColor(m_list.DisplayTextColor(index.row(), index.column()));
    case Qt::BackgroundRole: return ToQColor(cell->bkColor);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(ColumnAlignment(m_list.Columns()[index.column()].format));
    case Qt::FontRole: {
      // An empty value leaves the row in the view's own font.
      if (!RowMarked(index.row())) return QVariant();
      QFont bold;  // only the weight: the view's font gives the rest
      bold.setBold(true);
      return bold;
    }
    case Qt::AccessibleDescriptionRole: return RowMarked(index.row()) ? QVariant(m_markWord) : QVariant();
    default: return QVariant();
  }
}

// Replaces the earlier mark as a whole, then has the views read every row again.
void ListTableModel::SetRowMark(int keyColumn, RowMark marked, QString word) {
  m_keyColumn = keyColumn;
  m_marked = std::move(marked);
  m_markWord = std::move(word);
  RowMarksChanged();
}

// The mark is worked out anew at each read from the row's key text, never stored, so it follows a
// key that moves to another row. No predicate, a negative key column or an empty key means
// unmarked.
bool ListTableModel::RowMarked(int row) const {
  if (!m_marked || m_keyColumn < 0) return false;
  const QString key = m_list.GetItemText(row, m_keyColumn);
  return !key.isEmpty() && m_marked(key);
}

// Needed whenever the predicate's answers change, since views don't ask again by themselves. An
// empty table is skipped because it has no corner cells to name.
void ListTableModel::RowMarksChanged() {
  if (m_list.GetItemCount() > 0 && m_list.GetColumnCount() > 0)
    emit dataChanged(index(0, 0), index(m_list.GetItemCount() - 1, m_list.GetColumnCount() - 1),
                     {Qt::FontRole, Qt::AccessibleDescriptionRole});
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_list.GetColumnCount()) {
    // Row headers count from 1, so section 0 reads "1"; a column outside the list gets an empty
    // value.
    return orientation == Qt::Vertical && role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  }
  const ListCtrlModel::Column& column = m_list.Columns()[section];
  switch (role) {
    case Qt::DisplayRole: return column.caption;
    case Qt::ForegroundRole: return ToQColor(m_list.HeaderTextColor());
    case Qt::TextAlignmentRole: return QVariant::fromValue(ColumnAlignment(column.format));
    default: return QVariant();
  }
}

Qt::ItemFlags ListTableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

// Qt needs this call before the list changes and EndStructureChange with the same change after it;
// views must not read the model in between.
void ListTableModel::BeginStructureChange(ListCtrlModel::StructureChange change, int index) {
  switch (change) {
    case ListCtrlModel::StructureChange::kColumnInserted: beginInsertColumns(QModelIndex(), index, index); break;
    case ListCtrlModel::StructureChange::kRowInserted: beginInsertRows(QModelIndex(), index, index); break;
    // Rows only move: the horizontal header (column widths, a drag in progress) is left alone.
    case ListCtrlModel::StructureChange::kRowsReordered:
      // Persistent indexes are not remapped here, so they keep their row numbers while the
      // contents move; ListViewWidget::ContentChanged then puts the selection back by its key.
      emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
      break;
  }
}

void ListTableModel::EndStructureChange(ListCtrlModel::StructureChange change, int /*index*/) {
  switch (change) {
    case ListCtrlModel::StructureChange::kColumnInserted: endInsertColumns(); break;
    case ListCtrlModel::StructureChange::kRowInserted: endInsertRows(); break;
    case ListCtrlModel::StructureChange::kRowsReordered:
      emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
      break;
  }
}

void ListTableModel::CellsChanged(int firstRow, int firstCol, int lastRow, int lastCol) {
  if (firstRow > lastRow || firstCol > lastCol) return;
  // A new key can turn the mark on or off, and the mark sets the font of the whole row. With key
  // column 0 of 5, a change to column 0 alone is therefore reported as columns 0 to 4, while one
  // to column 3 stays as it is.
  if (m_marked && firstCol <= m_keyColumn && m_keyColumn <= lastCol) {
    firstCol = 0;
    lastCol = m_list.GetColumnCount() - 1;
  }
  // With no role list, views take every role as changed, colours included.
  emit dataChanged(index(firstRow, firstCol), index(lastRow, lastCol));
}

void ListTableModel::HeaderChanged() {
  // Without columns the last section would be -1, so nothing is sent.
  if (m_list.GetColumnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, m_list.GetColumnCount() - 1);
}
