// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list control of the window's lists: the in-memory list (ListCtrlModel) plus a view it
// is attached to, which it tells about every change so that only what changed repaints.
// Unattached it is just the model. UI thread only (workers go through IUiInvoker).
#include <QPointer>

#include "surface/ListCtrl.h"
#include "platform/qt/Controls.h"

class CTemplateDialog;

class CXListCtrl : public ListCtrlModel {
 public:
  CXListCtrl() = default;
  ~CXListCtrl() override;
  CXListCtrl(const CXListCtrl&) = delete;
  CXListCtrl& operator=(const CXListCtrl&) = delete;

  // Attaches to the list view `id` of `parent`'s window (it then paints this list and sends
  // its header clicks to `parent`). False when there is no such list view or it already
  // shows another list.
  bool SubclassDlgItem(int id, CTemplateDialog* parent);
  void Detach();
  ListViewWidget* View() const { return m_view.data(); }  // null when unattached or gone

 protected:
  void OnCellChanged(int row, int col) override;
  void OnStructureChanged() override;
  void OnHeaderChanged() override;
  void OnRedrawChanged(bool on) override;
  void OnStaleChanged() override;

 private:
  QPointer<ListViewWidget> m_view;
};
