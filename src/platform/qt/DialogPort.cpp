/*
 * Forwards each call to the dialog through its UI invoker; the lambdas may capture arguments by
 * reference because Invoke returns only once they have run or been dropped.
 */
#include "platform/qt/DialogPort.h"

#include "platform/qt/TemplateDialog.h"

void QtDialogPort::SetDlgItemText(int id, const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.SetDlgItemText(id, text); });
}

void QtDialogPort::AppendDlgItemText(int id, const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.AppendDlgItemText(id, text); });
}

void QtDialogPort::ScrollToBottom(int id) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.ScrollToBottom(id); });
}

void QtDialogPort::MessageBox(const QString& text) {
  m_dialog.UiInvoker().Invoke([&] { m_dialog.MessageBox(text); });
}
