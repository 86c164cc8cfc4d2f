// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Alerts as desktop notifications: org.freedesktop.Notifications on the session bus. Every
// call is asynchronous with a time-out, so a missing, slow or refusing service never holds
// up a caller; an alert that the service does not take, or not within the wait, goes to the
// log and to the fallback callback (the strip). A slow service often shows the notification
// all the same: its late answer is still taken (for a minute), so that the notification's
// action works. The default action of a notification ("default") is reported with the code
// and list of its alert; a service that reuses an id means its latest notification.
//
// Threads: the object lives on a thread that runs a Qt event loop (the window's UI thread);
// Notify may be called from any thread and returns at once. The callbacks run on the
// object's thread.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "alerts/AlertEngine.h"

class DesktopNotifier : public QObject, public IAlertNotifier {
  Q_OBJECT
 public:
  // `bus`: the session bus unless a test gives its own connection.
  explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  ~DesktopNotifier() override;

  // Object's thread, before the first Notify. A notice the service has not taken within
  // `timeoutMs` goes to the fallback; a later answer still maps its id.
  void SetTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }
  // The notice was not shown, or not within the wait (no service, an error, no answer yet);
  // after its log line. Once for each notice.
  void SetFallback(std::function<void(const AlertNotice&, const QString& why)> fallback) { m_fallback = std::move(fallback); }
  // The default action of a shown notice: its code and FeedList index.
  void SetActivated(std::function<void(const QString& code, int list)> activated) { m_activated = std::move(activated); }

  // Any thread; returns at once.
  void Notify(const AlertNotice& notice) override;

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  void Send(const AlertNotice& notice);
  void NotShown(const AlertNotice& notice, const QString& why);
  void Shown(uint id, const AlertNotice& notice);
  void AskCapabilities();

  QDBusConnection m_bus;
  int m_timeoutMs = 5000;
  std::function<void(const AlertNotice&, const QString&)> m_fallback;
  std::function<void(const QString&, int)> m_activated;
  // A service with body markup reads tags in a body, and names and notices come from
  // outside: the body is then escaped. Until the service has said, notices wait (bounded).
  bool m_capabilitiesKnown = false;
  bool m_bodyMarkup = true;
  QList<AlertNotice> m_waiting;
  // Shown notices by the service's id, for their action; bounded.
  QHash<uint, AlertNotice> m_shown;
  QList<uint> m_shownOrder;
};
