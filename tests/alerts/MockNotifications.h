// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A dbus-daemon of a test's own and python3-dbusmock's notification service on it, standing
// in for the desktop's: the Notify calls it got, and the signals a person's click sends.
// Test (UI) thread only; the thread must run Qt's event loop for the bus's replies.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <optional>

namespace alerttest {

inline const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
inline const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// One Notify call: when (whole seconds, the mock's clock), the summary and the body.
struct NotifyCall {
  qulonglong atSeconds = 0;
  QString summary;
  QString body;
};

class PrivateBus {
 public:
  PrivateBus() {
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (!m_daemon.canReadLine() && t.elapsed() < 5000) m_daemon.waitForReadyRead(100);
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    static int n = 0;
    bus.emplace(QDBusConnection::connectToBus(address, QStringLiteral("test-bus-%1").arg(++n)));
  }
  ~PrivateBus() {
    for (QProcess* p : {&m_mock, &m_daemon}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->kill();
      p->waitForFinished(5000);
    }
    if (bus) QDBusConnection::disconnectFromBus(bus->name());
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool Up() const { return bus && bus->isConnected(); }

  // python3 -m dbusmock with `args`; true once the service is on the bus.
  bool StartMock(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.remove(QStringLiteral("LD_PRELOAD"));  // the service keeps the real clock
    m_mock.setProcessEnvironment(env);
    m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, which has the python3-dbusmock package.
    m_mock.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + args);
    return QTest::qWaitFor([&] { return bus->interface()->isServiceRegistered(kNotifyService).value(); }, 10000);
  }
  bool StartNotificationService() { return StartMock({QStringLiteral("--template"), QStringLiteral("notification_daemon")}); }

  QDBusMessage Mock(const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kMockInterface, method);
    m.setArguments(args);
    return bus->call(m, QDBus::Block, 5000);
  }

  // The Notify calls the mock got, oldest first; its notification ids count from 1 in this order.
  QList<NotifyCall> NotifyCalls() {
    QList<NotifyCall> out;
    const QDBusMessage reply = Mock(QStringLiteral("GetMethodCalls"), {QStringLiteral("Notify")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    const QDBusArgument calls = reply.arguments().at(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
      qulonglong when = 0;
      QVariantList args;
      calls.beginStructure();
      calls >> when >> args;
      calls.endStructure();
      auto text = [&](int i) {
        QVariant v = args.value(i);
        if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        return v.toString();
      };
      out << NotifyCall{when, text(3), text(4)};
    }
    calls.endArray();
    return out;
  }

  // The person clicks notification `id` (its default action).
  QDBusMessage Click(uint id) {
    return Mock(QStringLiteral("EmitSignal"), {kNotifyService, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                               QVariantList{QVariant::fromValue(id), QStringLiteral("default")}});
  }

  QString address;
  std::optional<QDBusConnection> bus;

 private:
  QProcess m_daemon;
  QProcess m_mock;
};

}  // namespace alerttest
