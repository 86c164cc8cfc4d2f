// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/XListCtrl.h"

#include <algorithm>

#include "platform/qt/TemplateDialog.h"

// Passes changes of the in-memory list on to the table model and the view, and holds cell, reorder
// and header signals while redraw is off. The hooks either signal at once or note what changed;
// when redraw comes back, OnRedrawChanged runs the batch end and then Flush, which sends what was
// held and clears it. Structure changes still go through their begin and end calls while held.
// Detaching on destruction makes the view let go while this object is still whole.
CXListCtrl::~CXListCtrl() { Detach(); }

bool CXListCtrl::SubclassDlgItem(int id, CTemplateDialog* parent) {
  if (parent == nullptr) return false;
  auto* view = dynamic_cast<ListViewWidget*>(parent->GetDlgItem(id));
  // A view that already shows this list may be attached again; one that shows another is refused
  // before the current attachment is touched.
  if (view == nullptr || (view->Model() != nullptr && view->Model() != this)) return false;
  Detach();
  m_table = std::make_unique<ListTableModel>(*this);
  if (m_marked) m_table->SetRowMark(m_markColumn, m_marked, m_markWord);
  m_view = view;
  view->Attach(this, m_table.get());
  return true;
}

void CXListCtrl::SetRowMark(int keyColumn, ListTableModel::RowMark marked, const QString& word) {
  m_markColumn = keyColumn;
  m_marked = std::move(marked);
  m_markWord = word;
  if (m_table) m_table->SetRowMark(m_markColumn, m_marked, m_markWord);
}

void CXListCtrl::RowMarksChanged() {
  if (m_table) m_table->RowMarksChanged();
}

void CXListCtrl::Detach() {
  // The view lets go of the table before the table is destroyed; m_view turns null by itself once
  // the widget is gone.
  if (m_view != nullptr && m_view->Model() == this) m_view->Attach(nullptr, nullptr);
  m_view = nullptr;
  m_table.reset();
}

void CXListCtrl::OnCellChanged(int row, int col) {
  if (!m_table) return;
  if (Holding()) {
    // A top of -1 means no cell is held. Cells (2,5) and then (7,1) give rows 2 to 7 and columns 1
    // to 5, unchanged cells between them included.
    if (m_dirtyTop < 0) {
      m_dirtyTop = m_dirtyBottom = row;
      m_dirtyLeft = m_dirtyRight = col;
    } else {
      m_dirtyTop = std::min(m_dirtyTop, row);
      m_dirtyBottom = std::max(m_dirtyBottom, row);
      m_dirtyLeft = std::min(m_dirtyLeft, col);
      m_dirtyRight = std::max(m_dirtyRight, col);
    }
    return;
  }
  m_table->CellsChanged(row, col, row, col);
  if (m_view != nullptr) m_view->ContentChanged();
}

// The view must hear of rows and columns as they come, redraw or not: it counts them.
void CXListCtrl::OnStructureChanging(StructureChange change, int index) {
  if (m_table) m_table->BeginStructureChange(change, index);
}

void CXListCtrl::OnStructureChanged(StructureChange change, int index) {
  if (!m_table) return;
  m_table->EndStructureChange(change, index);
  if (m_view == nullptr) return;
  if (change == StructureChange::kColumnInserted) m_view->ColumnInserted(index);
  if (Holding()) m_reordered = m_reordered || change == StructureChange::kRowsReordered;
  else m_view->ContentChanged();
}

void CXListCtrl::OnHeaderChanged() {
  if (!m_table) return;
  if (Holding()) m_headerChanged = true;
  else m_table->HeaderChanged();
}

void CXListCtrl::OnRedrawChanged(bool on) {
  if (!on || !m_table) return;
  if (m_onBatchEnd && !m_inBatchEnd) {
    // While this is set Holding() stays true although redraw is on, so the callback's own changes
    // join the batch.
    m_inBatchEnd = true;
    m_onBatchEnd(*this);
    m_inBatchEnd = false;
  }
  Flush();
}

void CXListCtrl::Flush() {
  // Rows that moved were repainted whole: the held cells need no signal of their own.
  if (m_dirtyTop >= 0 && !m_reordered) m_table->CellsChanged(m_dirtyTop, m_dirtyLeft, m_dirtyBottom, m_dirtyRight);
  if (m_headerChanged) m_table->HeaderChanged();
  m_headerChanged = false;
  const bool changed = m_dirtyTop >= 0 || m_reordered;
  m_dirtyTop = m_dirtyBottom = m_dirtyRight = -1;
  m_reordered = false;
  if (changed && m_view != nullptr) m_view->ContentChanged();
}

void CXListCtrl::OnStaleChanged() {
  if (m_view != nullptr) m_view->StaleChanged();
}
