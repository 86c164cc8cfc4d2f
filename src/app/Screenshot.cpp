// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Screenshot.h"

#include <QDialog>
#include <QPixmap>

#include "platform/Log.h"
#include "platform/qt/TemplateDialog.h"

// Reads the path and delay from the environment, arms a one-shot timer, and when it fires saves
// the window and sends it IDCANCEL.
ScreenshotTimer::ScreenshotTimer(CTemplateDialog& dialog) : m_dialog(dialog) {
  m_path = qEnvironmentVariable("VENNOR_SCREENSHOT");
  if (m_path.isEmpty()) return;
  bool ok = false;
  int delay = qEnvironmentVariableIntValue("VENNOR_SCREENSHOT_AFTER_MS", &ok);
  // A delay of 0 is kept and fires once the event loop runs.
  if (!ok || delay < 0) delay = 2000;
  m_timer.setSingleShot(true);
  m_timer.setInterval(delay);
  QObject::connect(&m_timer, &QTimer::timeout, [this] { Shoot(); });
  m_timer.start();
}

void ScreenshotTimer::Shoot() {
  QDialog* window = m_dialog.Window();
  if (window == nullptr) return;
  if (!window->grab().save(m_path, "PNG"))
    LogWarning(lcApp(), QStringLiteral("cannot write the screenshot to %1").arg(m_path));
  // Sent even when saving failed.
  m_dialog.SendCommand(IDCANCEL);
}
