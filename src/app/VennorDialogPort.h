// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's side of IDialogPort: each named target goes to its control of the template,
// on the UI thread through the window's invoker; once the window has closed a call returns
// at once without touching a widget. Any thread.
#include "surface/WindowSurface.h"

class CTemplateDialog;

class VennorDialogPort : public IDialogPort {
 public:
  explicit VennorDialogPort(CTemplateDialog& dialog) : m_dialog(dialog) {}
  void SetLabelText(StatusLabel label, const QString& text) override;
  void SetNoticeText(const QString& text) override;
  void AppendNoticeText(const QString& text) override;
  void ScrollNoticeToBottom() override;
  void MessageBox(const QString& text) override;

 private:
  CTemplateDialog& m_dialog;
};
