// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/XListCtrl.h"

#include "platform/qt/TemplateDialog.h"

CXListCtrl::~CXListCtrl() { Detach(); }

bool CXListCtrl::SubclassDlgItem(int id, CTemplateDialog* parent) {
  if (parent == nullptr) return false;
  auto* view = dynamic_cast<ListViewWidget*>(parent->GetDlgItem(id));
  if (view == nullptr || (view->Model() != nullptr && view->Model() != this)) return false;
  Detach();
  m_view = view;
  view->Attach(this);
  return true;
}

void CXListCtrl::Detach() {
  if (m_view != nullptr && m_view->Model() == this) m_view->Attach(nullptr);
  m_view = nullptr;
}

void CXListCtrl::OnCellChanged(int row, int col) {
  if (m_view != nullptr) m_view->InvalidateCell(row, col);
}

void CXListCtrl::OnStructureChanged() {
  if (m_view != nullptr) m_view->InvalidateAll();
}

void CXListCtrl::OnHeaderChanged() {
  if (m_view != nullptr) m_view->InvalidateHeader();
}

void CXListCtrl::OnRedrawChanged(bool on) {
  if (on && m_view != nullptr) m_view->InvalidateAll();
}

void CXListCtrl::OnStaleChanged() {
  if (m_view != nullptr) m_view->StaleChanged();
}
