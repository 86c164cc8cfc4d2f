// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A dbus-daemon of a test's own and python3-dbusmock's notification service on it, standing
// in for the desktop's: the Notify calls it got, and the signals a person's click sends.
// Test (UI) thread only; the thread must run Qt's event loop for the bus's replies.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusReply>
#include <QMap>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

namespace alerttest {

inline const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
inline const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// One Notify call: when (whole seconds, the mock's clock), the summary, the body, the icon
// and the desktop-entry hint.
struct NotifyCall {
  qulonglong atSeconds = 0;
  QString summary;
  QString body;
  QString appIcon;
  QString desktopEntry;
};

// A session bus of the test's own, which tests/alerts/private-bus.sh starts around the test
// program (CTest runs it so): the bus in DBUS_SESSION_BUS_ADDRESS, which starts the notification
// service on demand, or the one with nothing on it. Neither the daemon nor the service is a
// child of this process. The service lives from StartMock to the end of this object, so each
// object begins with none (and ids from 1).
class PrivateBus {
 public:
  enum class Kind { WithService, Empty };
  explicit PrivateBus(Kind kind = Kind::WithService) {
    address = qEnvironmentVariable(kind == Kind::WithService ? "DBUS_SESSION_BUS_ADDRESS" : "VENNOR_EMPTY_BUS_ADDRESS");
    static int n = 0;
    bus.emplace(QDBusConnection::connectToBus(address, QStringLiteral("test-bus-%1").arg(++n)));
    if (!bus->isConnected())
      ADD_FAILURE() << "no private bus at \"" << address.toStdString() << "\": run the test through private-bus.sh";
    StopMock();  // one a failed test left
  }
  ~PrivateBus() {
    StopMock();
    if (bus) QDBusConnection::disconnectFromBus(bus->name());
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool Up() const { return bus && bus->isConnected(); }

  // python3 -m dbusmock with `args`, started by the bus; true once the service is on it.
  bool StartMock(const QStringList& args) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage env = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("UpdateActivationEnvironment"));
    env << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("VENNOR_MOCK_ARGS"), args.join(QLatin1Char('\n'))}});
    const QDBusMessage set = bus->call(env, QDBus::Block, 5000);
    if (set.type() != QDBusMessage::ReplyMessage) {
      ADD_FAILURE() << "activation environment: " << set.errorMessage().toStdString();
      return false;
    }
    const QDBusReply<void> started = bus->interface()->startService(kNotifyService);
    if (!started.isValid()) ADD_FAILURE() << "the notification service did not start: " << started.error().message().toStdString();
    return QTest::qWaitFor([&] { return Registered(); }, 10000);
  }
  bool StartNotificationService() { return StartMock({QStringLiteral("--template"), QStringLiteral("notification_daemon")}); }

  // Ends the service on this bus, if one runs; true once it has left.
  bool StopMock() {
    if (!Up() || !Registered()) return true;
    const QDBusReply<uint> pid = bus->interface()->servicePid(kNotifyService);
    if (pid.isValid() && pid.value() > 0) ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    return QTest::qWaitFor([&] { return !Registered(); }, 10000);
  }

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
      auto value = [&](int i) {
        QVariant v = args.value(i);
        if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        return v;
      };
      auto text = [&](int i) { return value(i).toString(); };
      const QVariant hintsValue = value(6);
      const QVariantMap hints = hintsValue.userType() == qMetaTypeId<QDBusArgument>()
                                    ? qdbus_cast<QVariantMap>(hintsValue.value<QDBusArgument>())
                                    : hintsValue.toMap();
      QVariant entry = hints.value(QStringLiteral("desktop-entry"));
      if (entry.userType() == qMetaTypeId<QDBusVariant>()) entry = entry.value<QDBusVariant>().variant();
      out << NotifyCall{when, text(3), text(4), text(2), entry.toString()};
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
  bool Registered() { return bus->interface()->isServiceRegistered(kNotifyService).value(); }
};

}  // namespace alerttest
