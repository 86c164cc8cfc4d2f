// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: start-up, the main window's modal run, teardown.
// UI thread only (the thread that created the QApplication).
#include "app/CommandLine.h"
#include "platform/TcpSocket.h"
#include "platform/qt/MessagePresenter.h"

class CloseRequests;
class SingleInstance;

class CVennorApp {
 public:
  // Both must outlive the object. A QApplication must exist before InitInstance.
  explicit CVennorApp(ISocketStartup& sockets = SystemSocketStartup::Instance(),
                      IMessagePresenter& presenter = DefaultMessagePresenter());

  // Starts the sockets (on failure: message box with string 103, no window), then
  // constructs the main window, runs it modally and tears it down. Returns false: the
  // application has no message loop of its own.
  bool InitInstance();
  // 0 after a normal run, 1 when start-up failed or the replay was refused.
  int ExitCode() const { return m_exitCode; }
  // What closes the window on a stop signal or the desktop session's end (null: nothing).
  // Must outlive InitInstance.
  void SetCloseRequests(CloseRequests* requests) { m_closeRequests = requests; }
  // A replay (--replay) in place of the live window. Before InitInstance: a journal it cannot
  // play is refused there with a message box (and a line on standard error), exit code 1,
  // before any window opens.
  void SetReplay(const ReplayRequest& replay) { m_replay = replay; }
  // The user's one window (SingleInstance.h) that this run holds: another start raises the
  // window while it is open (null: none). Must outlive InitInstance.
  void SetSingleInstance(SingleInstance* instance) { m_instance = instance; }

 private:
  ISocketStartup& m_sockets;
  IMessagePresenter& m_presenter;
  int m_exitCode = 0;
  CloseRequests* m_closeRequests = nullptr;
  ReplayRequest m_replay;
  SingleInstance* m_instance = nullptr;
};

// The names the desktop matches the window to its menu entry by: the application name, which
// is the class of X11's WM_CLASS (the entry's StartupWMClass), and the desktop file name
// (the entry's file name, Wayland's app id). UI thread only, once the QApplication exists.
void SetApplicationIdentity();

// The program: takes the stop signals (StopSignals.h), reads the command line
// (CommandLine.h), makes the QApplication, ends with 0 after raising the user's window that
// runs already (SingleInstance.h; a replay does not look), runs CVennorApp, returns the exit
// code.
int VennorMain(int argc, char** argv);
