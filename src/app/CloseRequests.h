// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ends the program as the window's close box does when a stop signal comes (StopSignals.h)
// or the desktop session ends: one log line naming the cause, the boxes open over the window
// dismissed, then the window's IDCANCEL, so that its teardown runs the session's stop step
// and the journal's queue is written. Before the window exists, the window is not opened.
//
// Thread contract: UI thread only (the thread that made the QApplication).
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
class CTemplateDialog;

class CloseRequests : public QObject {
 public:
  // A QApplication must exist. Reads the stop-signal pipe when stopsignals::Install has
  // made it.
  CloseRequests();
  ~CloseRequests() override;

  // The window a request closes (null: none). It must stay valid until it is set to null.
  void SetWindow(CTemplateDialog* window) { m_window = window; }
  // Takes a signal that came while no event loop ran, then says whether the program is to end.
  bool Requested();
  // Ends the program for `cause` ("SIGTERM", "the desktop session's end"). Later requests
  // only return: the first one closes.
  void Request(const QString& cause);

 private:
  void TakeSignal();

  std::unique_ptr<QSocketNotifier> m_notifier;
  CTemplateDialog* m_window = nullptr;
  bool m_requested = false;
};
