// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VennorDialogPort.h"

#include "app/ControlMap.h"
#include "platform/qt/TemplateDialog.h"

// Each call wraps one dialog operation in a lambda and hands it to the window's invoker, which
// blocks the calling worker; the lambdas capture arguments by reference, so Invoke must not return
// while one can still run.
void VennorDialogPort::SetLabelText(StatusLabel label, const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.SetDlgItemText(ControlIdOf(label), text); });
}

void VennorDialogPort::SetNoticeText(const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.SetDlgItemText(NoticeBoxId(), text); });
}

void VennorDialogPort::AppendNoticeText(const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.AppendDlgItemText(NoticeBoxId(), text); });
}

// A separate Invoke from the append, so other UI work may run between the two.
void VennorDialogPort::ScrollNoticeToBottom() {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.ScrollToBottom(NoticeBoxId()); });
}

void VennorDialogPort::MessageBox(const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.MessageBox(text); });
}
