// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's state kept between runs (place, size, the ranking list's sort, the columns'
// widths, order and hiding, the lists' zoom): read when the window is built, written when it
// closes; and the way back to the template's layout.
//
// Thread contract: UI thread only.
#include <QString>

#include "app/WindowState.h"

class CVennorDlg;

class WindowStateKeeper {
 public:
  // UI thread. `dialog` owns the part and outlives it.
  explicit WindowStateKeeper(CVennorDlg& dialog) : m_dialog(dialog) {}

  // Before Create or DoModal: the window's state is read from `path` when the window is
  // built (a damaged or foreign file: the defaults, one log line) and written there when it
  // closes. Without it the window starts from the template and keeps nothing. UI thread only.
  void KeepStateIn(const QString& path) { m_statePath = path; }
  // What the window would keep now; the geometry is empty while there is no window. UI thread.
  WindowState StateNow() const;
  // Puts the window in `state` (moved and shrunk so that the whole window, frame included,
  // lies on one screen). UI thread, with the window built.
  void ApplyState(const WindowState& state);
  // 恢复默认布局: every list's columns as the template has them (widths, order, all shown)
  // and the window at its opening size, normal, centred on its screen. UI thread only.
  void RestoreDefaultLayout();
  // UI thread, when the window is built: the kept state, if KeepStateIn named a file.
  void Restore();
  // UI thread, as the window is destroyed: keeps the state, if KeepStateIn named a file.
  void Save();

 private:
  CVennorDlg& m_dialog;
  QString m_statePath;  // empty: nothing kept
};
