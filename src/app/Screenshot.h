// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Headless screenshots: with VENNOR_SCREENSHOT=PATH set, the window is saved as a PNG to
// PATH after VENNOR_SCREENSHOT_AFTER_MS milliseconds (default 2000) and then closed as Esc
// would close it. UI thread only.
#include <QString>
#include <QTimer>

class CTemplateDialog;

class ScreenshotTimer {
 public:
  // Arms the timer when VENNOR_SCREENSHOT is set; otherwise does nothing. `dialog` must
  // outlive the object.
  explicit ScreenshotTimer(CTemplateDialog& dialog);
  bool Armed() const { return m_timer.isActive(); }

 private:
  void Shoot();

  CTemplateDialog& m_dialog;
  QString m_path;
  QTimer m_timer;
};
