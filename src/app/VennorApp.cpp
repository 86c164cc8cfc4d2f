// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VennorApp.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/CloseRequests.h"
#include "app/CommandLine.h"
#include "app/QtTranslations.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "app/VennorDlg.h"
#include "app/WindowState.h"
#include "journal/JournalFile.h"
#include "journal/ReplayDay.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/StopSignals.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"
#include "settings/Settings.h"
#include "watch/WatchList.h"
#include "VennorVersion.h"

namespace {

// Another start of the program asked for the window.
void RaiseWindow(QWidget* window) {
  if (!window || !window->isVisible()) {
    LogInfo(lcApp(), QStringLiteral("another start asked for the window, which is not open"));
    return;
  }
  if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->raise();
  window->activateWindow();
  LogInfo(lcApp(), QStringLiteral("another start asked for the window: raised and activated"));
}

}  // namespace

CVennorApp::CVennorApp(ISocketStartup& sockets, IMessagePresenter& presenter)
    : m_sockets(sockets), m_presenter(presenter) {}

bool CVennorApp::InitInstance() {
  const QString journalPath = journal::DefaultJournalPath();
  QString replayDay = m_replay.day;
  if (m_replay.on) {
    QString refusal, detail;
    if (!journal::ChooseReplayDay(journalPath, &replayDay, &refusal, &detail)) {
      LogWarning(lcApp(), QStringLiteral("replay refused: %1").arg(detail.isEmpty() ? refusal : detail));
      std::fprintf(stderr, "vennor: %s\n", refusal.toUtf8().constData());
      m_presenter.Show(nullptr, AppName(), QStringLiteral("无法回放: ") + refusal);
      m_exitCode = 1;
      return false;
    }
  }
  SocketVersion granted;
  if (m_sockets.Startup(SocketVersion{2, 2}, &granted) != 0) {
    m_presenter.Show(nullptr, AppName(), LoadResString(IDS_SOCKETS_INIT_FAILED));
    m_exitCode = 1;
    return false;
  }
  // What an earlier run killed between a write and its rename left beside the files we keep.
  for (const QString& kept : {Settings::DefaultPath(), DefaultWatchListPath(), WindowStatePath(), QStringLiteral("CodeNameMap.txt")})
    RemoveStaleTemporaries(kept);
  if (!m_closeRequests || !m_closeRequests->Requested()) {
    CVennorDlg dlg(m_presenter);
    dlg.StateKeeper().KeepStateIn(WindowStatePath());
    if (m_replay.on) dlg.SessionPart().SetReplay(journalPath, replayDay, m_replay.speed);
    const ScreenshotTimer screenshot(dlg);
    // AutoLogin=1, or VENNOR_AUTO_LOGIN=1 (the demo with no display), presses Login once the
    // window is up.
    if (!m_replay.on && (qEnvironmentVariable("VENNOR_AUTO_LOGIN") == QLatin1String("1") ||
                         dlg.SessionPart().CurrentSettings().Integer(kAutoLogin) == 1))
      QTimer::singleShot(0, [&dlg] { dlg.SendCommand(IDC_LOGIN_BUTTON); });
    if (m_closeRequests) m_closeRequests->SetWindow(&dlg);
    if (m_instance) m_instance->SetOnRaise([&dlg] { RaiseWindow(dlg.Window()); });
    if (!m_closeRequests || !m_closeRequests->Requested()) dlg.DoModal();
    if (m_instance) m_instance->SetOnRaise({});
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
  ReplayRequest replay;
  if (const int status = ParseWindowOptions(argc, argv, stdout, stderr, &replay); status >= 0) return status;
  InstallLogHandler();  // Qt's own messages, the platform plugin's first, go to the log too
  QApplication app(argc, argv);
  CloseRequests closeRequests;
  if (const int status = RejectLeftoverArguments(argc, argv); status != 0) return status;
  SingleInstance instance;
  if (!replay.on) {
    switch (instance.Take()) {
      case SingleInstance::Claim::Raised:
        return 0;
      case SingleInstance::Claim::Unanswered:
        std::fprintf(stderr, "vennor: %s\n", QStringLiteral("本用户已有一个窗口在运行, 但它没有回应").toUtf8().constData());
        return 1;
      case SingleInstance::Claim::Held:
      case SingleInstance::Claim::Unchecked:
        break;
    }
  }
  InstallQtTranslations();
  // libcurl is loaded by the first fetch, on a worker: the first paint does not wait for it.
  SetApplicationIdentity();
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  CVennorApp theApp;
  theApp.SetCloseRequests(&closeRequests);
  theApp.SetReplay(replay);
  if (!replay.on) theApp.SetSingleInstance(&instance);
  theApp.InitInstance();
  return theApp.ExitCode();
}
