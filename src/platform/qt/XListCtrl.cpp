// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/XListCtrl.h"

#include <QColor>
#include <QFont>

#include "platform/qt/DeviceContext.h"
#include "platform/qt/TemplateDialog.h"

// Ties a list model to a list view in a dialog and adds colours and row marks to the base model's
// roles. Marks are not stored: data() runs the predicate on the row's key text at each query.
// Views learn of a changed result through dataChanged, from RowMarksChanged or a widened
// EmitCellsChanged.
CXListCtrl::CXListCtrl() : m_shown(*this) {}

CXListCtrl::~CXListCtrl() { Detach(); }

bool CXListCtrl::SubclassDlgItem(int id, CTemplateDialog* parent) {
  if (parent == nullptr) return false;
  auto* view = dynamic_cast<ListViewWidget*>(parent->GetDlgItem(id));
  if (view == nullptr || (view->Model() != nullptr && view->Model() != this)) return false;
  // Follows the checks, so a refused call keeps the present attachment.
  Detach();
  m_view = view;
  view->Attach(this, &m_shown);
  return true;
}

void CXListCtrl::Detach() {
  // A view that has since been given another model is left alone; m_view reads null once the
  // widget is destroyed.
  if (m_view != nullptr && m_view->Model() == this) m_view->Attach(nullptr, nullptr);
  m_view = nullptr;
}

void CXListCtrl::SetRowMark(int keyColumn, RowMark marked, const QString& word) {
  m_markColumn = keyColumn;
  m_marked = std::move(marked);
  m_markWord = word;
  RowMarksChanged();
}

bool CXListCtrl::RowMarked(int row) const {
  if (!m_marked || m_markColumn < 0) return false;
  const QString key = GetItemText(row, m_markColumn);
  // An empty key never reaches the predicate.
  return !key.isEmpty() && m_marked(key);
}

void CXListCtrl::RowMarksChanged() {
  if (GetItemCount() > 0 && GetColumnCount() > 0)
    emit dataChanged(index(0, 0), index(GetItemCount() - 1, GetColumnCount() - 1),
                     {Qt::FontRole, Qt::AccessibleDescriptionRole});
}

QVariant CXListCtrl::data(const QModelIndex& index, int role) const {
  const Cell* cell = CellAt(index.row(), index.column());
  if (cell == nullptr) return QVariant();
  switch (role) {
    case Qt::ForegroundRole: return ToQColor(DisplayTextColor(index.row(), index.column()));
    case Qt::BackgroundRole: return ToQColor(cell->bkColor);
    case Qt::FontRole: {
      if (!RowMarked(index.row())) return QVariant();
      QFont bold;  // only the weight: the view's font gives the rest
      bold.setBold(true);
      return bold;
    }
    case Qt::AccessibleDescriptionRole: return RowMarked(index.row()) ? QVariant(m_markWord) : QVariant();
    default: return ListCtrlModel::data(index, role);
  }
}

void CXListCtrl::EmitCellsChanged(int firstRow, int firstCol, int lastRow, int lastCol) {
  // With the key in column 2 of 6, a change to columns 2..2 goes out as 0..5, while 3..4 stays as
  // it is.
  if (m_marked && firstCol <= m_markColumn && m_markColumn <= lastCol) {
    firstCol = 0;
    lastCol = GetColumnCount() - 1;
  }
  ListCtrlModel::EmitCellsChanged(firstRow, firstCol, lastRow, lastCol);
}
