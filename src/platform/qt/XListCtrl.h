// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list control of the window's lists: the list itself (a ListCtrlModel, the one model
// the renderer writes in the server's order) with the roles Qt's views need beyond its own
// (colours, the bold font and description of a marked row), and the list view it is shown
// in, through a sorting view (ListSortView) that it owns. Unattached it is just the list.
// UI thread only (workers go through IUiInvoker).
#include <QPointer>
#include <functional>
#include <memory>

#include "surface/ListCtrl.h"
#include "platform/qt/Controls.h"
#include "platform/qt/ListSortView.h"

class CTemplateDialog;

class CXListCtrl : public ListCtrlModel {
  Q_OBJECT
 public:
  CXListCtrl();
  ~CXListCtrl() override;
  CXListCtrl(const CXListCtrl&) = delete;
  CXListCtrl& operator=(const CXListCtrl&) = delete;

  // Attaches to the list view `id` of `parent`'s window (it then shows this list through
  // Shown() and sends its header clicks to `parent`). False when there is no such list view
  // or it already shows another list.
  bool SubclassDlgItem(int id, CTemplateDialog* parent);
  void Detach();
  ListViewWidget* View() const { return m_view.data(); }  // null when unattached or gone
  // The rows as the view shows them (sorted or not); attached or not.
  ListSortView& Shown() { return m_shown; }
  const ListSortView& Shown() const { return m_shown; }

  // Rows whose key column holds a text `marked` accepts are drawn in bold (FontRole), and
  // each of their cells is described as `word` to assistive technology; neither touches a
  // cell's text or colours. Null: no row is marked.
  using RowMark = std::function<bool(const QString& key)>;
  void SetRowMark(int keyColumn, RowMark marked, const QString& word);
  // What `marked` accepts changed: every row is looked at again (one dataChanged).
  void RowMarksChanged();
  // Whether the list's `row` is marked now.
  bool RowMarked(int row) const;

  // Adds ForegroundRole and BackgroundRole (the cell's colours), FontRole and
  // AccessibleDescriptionRole (the mark) to the list's own roles.
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  // The mark follows the key column: a change there reaches every column of its rows.
  void EmitCellsChanged(int firstRow, int firstCol, int lastRow, int lastCol) override;

 private:
  ListSortView m_shown;
  QPointer<ListViewWidget> m_view;
  int m_markColumn = -1;
  RowMark m_marked;
  QString m_markWord;
};
