#include "app/VennorApp.h"

#include <QApplication>

#include "app/Screenshot.h"
#include "app/VennorDlg.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"

CVennorApp::CVennorApp(ISocketStartup& sockets, IMessagePresenter& presenter)
    : m_sockets(sockets), m_presenter(presenter) {}

bool CVennorApp::InitInstance() {
  SocketVersion granted;
  if (m_sockets.Startup(SocketVersion{2, 2}, &granted) != 0) {
    m_presenter.Show(nullptr, AppName(), LoadResString(IDS_SOCKETS_INIT_FAILED));
    m_exitCode = 1;
    return false;
  }
  {
    CVennorDlg dlg(m_presenter);
    const ScreenshotTimer screenshot(dlg);
    dlg.DoModal();
  }  // teardown
  m_sockets.Cleanup();
  return false;
}

int VennorMain(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(AppName());
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  CVennorApp theApp;
  theApp.InitInstance();
  return theApp.ExitCode();
}
