#pragma once
// IDialogPort over a CTemplateDialog: each call runs on the UI thread through the dialog's
// UI invoker and returns when it has run there; once the window has closed it returns at
// once without touching a widget. Any thread.
#include "platform/UiPort.h"

class CTemplateDialog;

class QtDialogPort : public IDialogPort {
 public:
  explicit QtDialogPort(CTemplateDialog& dialog) : m_dialog(dialog) {}
  void SetDlgItemText(int id, const QString& text) override;
  void AppendDlgItemText(int id, const QString& text) override;
  void ScrollToBottom(int id) override;
  void MessageBox(const QString& text) override;

 private:
  CTemplateDialog& m_dialog;
};
