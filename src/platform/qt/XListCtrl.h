// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list control of the window's lists: the in-memory list (ListCtrlModel) plus the view it
// is attached to, through a table model (ListTableModel) it tells about every change. Cell
// changes made while redraw is off reach the view as one change when redraw comes back.
// Unattached it is just the model. UI thread only (workers go through IUiInvoker).
#include <QPointer>
#include <functional>
#include <memory>

#include "surface/ListCtrl.h"
#include "platform/qt/Controls.h"
#include "platform/qt/ListTableModel.h"

class CTemplateDialog;

class CXListCtrl : public ListCtrlModel {
 public:
  CXListCtrl() = default;
  ~CXListCtrl() override;
  CXListCtrl(const CXListCtrl&) = delete;
  CXListCtrl& operator=(const CXListCtrl&) = delete;

  // Attaches to the list view `id` of `parent`'s window (it then shows this list and sends
  // its header clicks to `parent`). False when there is no such list view or it already
  // shows another list.
  bool SubclassDlgItem(int id, CTemplateDialog* parent);
  void Detach();
  ListViewWidget* View() const { return m_view.data(); }  // null when unattached or gone

  // Runs when redraw comes back on, before the view hears of the held changes (so what it
  // does to the list reaches the view in the same batch). Not again from inside itself.
  void SetOnBatchEnd(std::function<void(CXListCtrl&)> onBatchEnd) { m_onBatchEnd = std::move(onBatchEnd); }

  // The rows to mark by their key column's text (ListTableModel::SetRowMark), kept across
  // attaching; RowMarksChanged when what `marked` accepts has changed.
  void SetRowMark(int keyColumn, ListTableModel::RowMark marked, const QString& word);
  void RowMarksChanged();
  // Whether `row` is marked now (false unattached).
  bool RowMarked(int row) const { return m_table && m_table->RowMarked(row); }

 protected:
  void OnCellChanged(int row, int col) override;
  void OnStructureChanging(StructureChange change, int index) override;
  void OnStructureChanged(StructureChange change, int index) override;
  void OnHeaderChanged() override;
  void OnRedrawChanged(bool on) override;
  void OnStaleChanged() override;

 private:
  void Flush();
  // Changes wait for Flush while redraw is off and while the batch end runs.
  bool Holding() const { return !RedrawOn() || m_inBatchEnd; }

  QPointer<ListViewWidget> m_view;
  std::unique_ptr<ListTableModel> m_table;  // while attached
  std::function<void(CXListCtrl&)> m_onBatchEnd;
  int m_markColumn = -1;
  ListTableModel::RowMark m_marked;
  QString m_markWord;
  bool m_inBatchEnd = false;
  // Cells changed while redraw was off (their bounding range), and whether rows moved.
  int m_dirtyTop = -1, m_dirtyLeft = 0, m_dirtyBottom = -1, m_dirtyRight = -1;
  bool m_reordered = false;
  bool m_headerChanged = false;
};
