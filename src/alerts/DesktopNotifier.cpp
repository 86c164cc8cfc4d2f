// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/DesktopNotifier.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <memory>
#include <utility>

#include "VennorVersion.h"
#include "platform/Log.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The installed desktop entry's id (its file name without .desktop), which is also the name of
// the installed icon: the service shows the program's icon and groups by its entry.
const QString kAppId = QStringLiteral(VENNOR_APP_ID);
constexpr int kShownKept = 200;
constexpr int kWaitingKept = 20;
// How long a Notify's answer is taken at all, past the wait: a service that is slow to answer
// may show the notification long before it does.
constexpr int kAnswerKeptMs = 60'000;

void LogAlert(const QString& how, const AlertNotice& notice) {
  LogInfo(lcApp(), QStringLiteral("alert (%1): %2 | %3")
                       .arg(how, notice.summary, QString(notice.body).replace(QLatin1Char('\n'), QStringLiteral(" | "))));
}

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
  LogAlert(QStringLiteral("not shown as a notification: %1").arg(why), notice);
  if (m_fallback) m_fallback(notice, why);
}

void DesktopNotifier::Shown(uint id, const AlertNotice& notice) {
  if (notice.code.isEmpty()) return;
  // A reused id is the service's latest notification; its place in the order moves with it.
  if (m_shown.contains(id)) m_shownOrder.removeOne(id);
  m_shown.insert(id, notice);
  m_shownOrder << id;
  while (m_shownOrder.size() > kShownKept) m_shown.remove(m_shownOrder.takeFirst());
}

void DesktopNotifier::Send(const AlertNotice& notice) {
  if (!m_capabilitiesKnown) {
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
  hints.insert(QStringLiteral("desktop-entry"), kAppId);
  const QStringList actions = notice.code.isEmpty() ? QStringList()
                                                    : QStringList{QStringLiteral("default"), QStringLiteral("查看")};
  const QString body = m_bodyMarkup ? notice.body.toHtmlEscaped() : notice.body;
  call << QStringLiteral("Vennor") << uint(0) << kAppId << notice.summary << body << actions << hints
       << int(-1);
  // No auto-start, so a bus without the service answers at once.
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, std::max(m_timeoutMs, kAnswerKeptMs)), this);
  // Set once the wait has passed without an answer: the fallback has had the notice.
  auto overdue = std::make_shared<bool>(false);
  QTimer::singleShot(m_timeoutMs, watcher, [this, notice, watcher, overdue] {
    if (watcher->isFinished()) return;  // its answer is on the way to the handler below
    *overdue = true;
    const QString why = QStringLiteral("no answer within %1 ms").arg(m_timeoutMs);
    LogAlert(QStringLiteral("%1 from the notification service, still taking a late one").arg(why), notice);
    if (m_fallback) m_fallback(notice, why);
  });
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notice, overdue](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      if (*overdue) LogAlert(QStringLiteral("not shown as a notification: %1").arg(reply.error().name()), notice);
      else NotShown(notice, reply.error().name());
      return;
    }
    const uint id = reply.value();
    if (*overdue)
      LogAlert(QStringLiteral("shown as a notification late, as id %1, after the %2 ms wait").arg(id).arg(m_timeoutMs), notice);
    Shown(id, notice);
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
