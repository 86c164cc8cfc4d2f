// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CloseRequests.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include "platform/Log.h"
#include "platform/StopSignals.h"
#include "platform/qt/TemplateDialog.h"
#include "platform/qt/WinDefs.h"

// Turns a stop signal or the end of the desktop session into a single orderly close of the window.
// Signals arrive through a descriptor watched by the event loop, or are picked up when Requested
// is called; both causes end in Request, which acts once.
CloseRequests::CloseRequests() {
  // A negative descriptor can't be watched, so no notifier is made.
  if (stopsignals::ReadFd() >= 0) {
    m_notifier = std::make_unique<QSocketNotifier>(stopsignals::ReadFd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { TakeSignal(); });
  }
#if QT_CONFIG(sessionmanager)
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, this,
                   [this](QSessionManager&) { Request(QStringLiteral("the desktop session's end")); });
#endif
}

CloseRequests::~CloseRequests() = default;

void CloseRequests::TakeSignal() {
  if (const int signal = stopsignals::Take(); signal != 0) Request(QString::fromLatin1(stopsignals::Name(signal)));
}

bool CloseRequests::Requested() {
  // Looks for a signal directly, so a caller gets the right answer even while no event loop is
  // running.
  TakeSignal();
  return m_requested;
}

void CloseRequests::Request(const QString& cause) {
  // Only the first cause counts; a second signal doesn't send the close command again.
  if (m_requested) return;
  m_requested = true;
  QDialog* const window = m_window ? m_window->Window() : nullptr;
  LogInfo(lcApp(), window ? QStringLiteral("%1: the window closes as by its close box").arg(cause)
                        : QStringLiteral("%1: the program ends before its window opens").arg(cause));
  // A person dismisses the boxes over the window before reaching its close box; bounded, in
  // case a box refuses to close.
  for (int i = 0; i < 16; ++i) {
    QWidget* const modal = QApplication::activeModalWidget();
    // The window can itself be the active modal widget; it is left for the command below.
    if (modal == nullptr || modal == window) break;
    modal->close();
  }
  if (m_window) m_window->SendCommand(IDCANCEL);
}
