// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/DesktopNotifier.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QVariantMap>
#include <utility>

#include "platform/Log.h"

namespace {

// Sends alerts to the desktop's notification service over D-Bus and reports clicks on them. Notify
// queues each notice to the object's thread, where Send holds it until the service's capabilities
// are known, then calls the service without blocking. The reply's id ties a later action or close
// signal to its notice, and a failed call ends in NotShown.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Past this many the oldest notice is forgotten, and a click on it does nothing.
constexpr int kShownKept = 200;
constexpr int kWaitingKept = 20;

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {
  if (m_bus.isConnected()) {
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
  }
  // Queued, so the owner can set the time-out and callbacks after construction and before the
  // first call goes out.
  QMetaObject::invokeMethod(this, [this] { AskCapabilities(); }, Qt::QueuedConnection);
}

void DesktopNotifier::AskCapabilities() {
  auto known = [this](bool markup) {
    m_bodyMarkup = markup;
    // Must be set before the loop, or Send would put each notice back into m_waiting.
    m_capabilitiesKnown = true;
    const QList<AlertNotice> waiting = std::exchange(m_waiting, {});
    for (const AlertNotice& n : waiting) Send(n);
  };
  if (!m_bus.isConnected()) {
    // Without a bus there is no service to ask; marking it known lets Send report each notice as
    // not shown instead of keeping it.
    known(true);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  call.setAutoStartService(false);
  // A child of this object, so a reply that comes after its destruction calls nothing.
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [known](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QStringList> reply = *w;
    // Unknown: escaped, which at worst shows an entity where a name had a '<'.
    known(reply.isError() || reply.value().contains(QStringLiteral("body-markup")));
  });
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::Notify(const AlertNotice& notice) {
  // The notice is captured by value, since the caller's reference may be gone when the queued call
  // runs.
  QMetaObject::invokeMethod(this, [this, notice] { Send(notice); }, Qt::QueuedConnection);
}

void DesktopNotifier::NotShown(const AlertNotice& notice, const QString& why) {
  // Line breaks in the body become " | " to keep the log entry on one line. The texts go in
  // through a single arg call, so a "%1" inside one of them isn't taken for a placeholder.
  LogInfo(lcApp(), QStringLiteral("alert (not shown as a notification: %1): %2 | %3")
                       .arg(why, notice.summary, QString(notice.body).replace(QLatin1Char('\n'), QStringLiteral(" | "))));
  if (m_fallback) m_fallback(notice, why);
}

void DesktopNotifier::Send(const AlertNotice& notice) {
  if (!m_capabilitiesKnown) {
    // When the queue is full the newest notice is turned away and goes to the fallback; those
    // already waiting keep their place.
    if (m_waiting.size() < kWaitingKept) m_waiting << notice;
    else NotShown(notice, QStringLiteral("the notification service has not answered yet"));
    return;
  }
  if (!m_bus.isConnected()) {
    NotShown(notice, QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("x-vennor.alert"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vennor"));
  // Actions are pairs of key and label. OnActionInvoked tests for the key "default"; a notice
  // without a code has no row to open and offers none.
  const QStringList actions = notice.code.isEmpty() ? QStringList()
                                                    : QStringList{QStringLiteral("default"), QStringLiteral("查看")};
  const QString body = m_bodyMarkup ? notice.body.toHtmlEscaped() : notice.body;
  // Order and integer types follow the Notify method's signature: the 0 asks for a new
  // notification instead of replacing one, and the -1 leaves the expiry to the service.
  call << QStringLiteral("Vennor") << uint(0) << QString() << notice.summary << body << actions << hints
       << int(-1);
  // No auto-start, so a bus without the service answers at once.
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notice](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      NotShown(notice, reply.error().name());
      return;
    }
    const uint id = reply.value();
    if (notice.code.isEmpty()) return;
    m_shown.insert(id, notice);
    // The hash has no order, so this list remembers which id is oldest.
    m_shownOrder << id;
    while (m_shownOrder.size() > kShownKept) m_shown.remove(m_shownOrder.takeFirst());
  });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
  const auto it = m_shown.constFind(id);
  // An id no longer kept, such as one dropped for the limit, is ignored.
  if (it == m_shown.constEnd() || action != QLatin1String("default")) return;
  if (m_activated) m_activated(it->code, it->list);
}

void DesktopNotifier::OnClosed(uint id, uint) {
  // Removes the id from both containers, so m_shownOrder never counts notices that are already
  // closed.
  if (m_shown.remove(id) > 0) m_shownOrder.removeOne(id);
}
