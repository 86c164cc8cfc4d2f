// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VennorApp.h"

#include <QApplication>
#include <QTimer>

#include "app/CloseRequests.h"
#include "app/CommandLine.h"
#include "app/QtTranslations.h"
#include "app/Screenshot.h"
#include "app/VennorDlg.h"
#include "platform/Log.h"
#include "platform/StopSignals.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"
#include "VennorVersion.h"

CVennorApp::CVennorApp(ISocketStartup& sockets, IMessagePresenter& presenter)
    : m_sockets(sockets), m_presenter(presenter) {}

bool CVennorApp::InitInstance() {
  SocketVersion granted;
  if (m_sockets.Startup(SocketVersion{2, 2}, &granted) != 0) {
    m_presenter.Show(nullptr, AppName(), LoadResString(IDS_SOCKETS_INIT_FAILED));
    m_exitCode = 1;
    return false;
  }
  if (!m_closeRequests || !m_closeRequests->Requested()) {
    CVennorDlg dlg(m_presenter);
    dlg.KeepStateIn(WindowStatePath());
    const ScreenshotTimer screenshot(dlg);
    // VENNOR_AUTO_LOGIN=1 presses Login once the window is up: for the demo with no display.
    if (qEnvironmentVariable("VENNOR_AUTO_LOGIN") == QLatin1String("1"))
      QTimer::singleShot(0, [&dlg] { dlg.SendCommand(IDC_LOGIN_BUTTON); });
    if (m_closeRequests) m_closeRequests->SetWindow(&dlg);
    if (!m_closeRequests || !m_closeRequests->Requested()) dlg.DoModal();
    if (m_closeRequests) m_closeRequests->SetWindow(nullptr);
  }  // teardown: the stop step
  m_sockets.Cleanup();
  return false;
}

void SetApplicationIdentity() {
  QApplication::setApplicationName(AppName());
  QGuiApplication::setDesktopFileName(QStringLiteral(VENNOR_APP_ID));
}

int VennorMain(int argc, char** argv) {
  stopsignals::Install();  // before any thread: a signal from here on is a close request
  if (const int status = ParseWindowOptions(argc, argv); status >= 0) return status;
  InstallLogHandler();  // Qt's own messages, the platform plugin's first, go to the log too
  QApplication app(argc, argv);
  CloseRequests closeRequests;
  if (const int status = RejectLeftoverArguments(argc, argv); status != 0) return status;
  InstallQtTranslations();
  // libcurl is loaded by the first fetch, on a worker: the first paint does not wait for it.
  SetApplicationIdentity();
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  CVennorApp theApp;
  theApp.SetCloseRequests(&closeRequests);
  theApp.InitInstance();
  return theApp.ExitCode();
}
