// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts as desktop notifications on a private session bus, with python3-dbusmock's
// notification service standing in for the desktop's: what reaches it, what does not, the
// default action, and a bus without the service or with one that does not answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <optional>

#include "alerts/AlertWorker.h"
#include "alerts/DesktopNotifier.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "alerts_dbus_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A dbus-daemon of the test's own, and optionally a mock on it.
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
  bool Up() const { return bus && bus->isConnected(); }

  // python3 -m dbusmock with `args`; true once the service is on the bus.
  bool StartMock(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    m_mock.setProcessEnvironment(env);
    m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, which has the python3-dbusmock package.
    m_mock.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + args);
    return QTest::qWaitFor([&] { return bus->interface()->isServiceRegistered(kService).value(); }, 10000);
  }

  QDBusMessage Mock(const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kMock, method);
    m.setArguments(args);
    return bus->call(m, QDBus::Block, 5000);
  }

  // The summaries and bodies of the Notify calls the mock got.
  QList<QStringList> NotifyCalls() {
    QList<QStringList> out;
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
      out << QStringList{text(3), text(4)};
    }
    calls.endArray();
    return out;
  }

  QString address;
  std::optional<QDBusConnection> bus;

 private:
  QProcess m_daemon;
  QProcess m_mock;
};

void PutRecord(ListSlot& slot, int r, const char* code) {
  PickRecord rec;
  std::memcpy(rec.code.data(), code, std::min(std::strlen(code), rec.code.size()));
  rec.changePct = 2.5f;
  rec.price = 10.0f;
  rec.Encode(slot.records.data() + r * PickRecord::kSize);
}

// The five display copies with `codes` in `list` and every other list empty but drawn.
std::array<ListSlot, kListCount> Copies(int list, std::initializer_list<const char*> codes) {
  std::array<ListSlot, kListCount> copies{};
  for (int i = 0; i < kListCount; ++i) copies[i].listId = kFirstListId + i;
  int r = 0;
  for (const char* c : codes) PutRecord(copies[list], r++, c);
  copies[list].count = r;
  return copies;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

TEST_F(NotifierTest, AWatchedCodeEnteringReachesTheServiceOnceAndItsActionComesBack) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Up());
  ASSERT_TRUE(bus.StartMock({QStringLiteral("--template"), QStringLiteral("notification_daemon")}));
  DesktopNotifier notifier(*bus.bus);
  std::optional<std::pair<QString, int>> activated;
  notifier.SetActivated([&](const QString& code, int list) { activated = {code, list}; });
  int notShown = 0;
  notifier.SetFallback([&](const AlertNotice&, const QString&) { ++notShown; });

  AlertWorker::Inputs in;
  in.watched = [](const QString& code) {
    return code == QStringLiteral("600000") || code.startsWith(QStringLiteral("3000"));
  };
  in.names = [](const QString& code) -> std::optional<QString> {
    if (code == QStringLiteral("600000")) return QStringLiteral("浦发银行");
    return std::nullopt;
  };
  in.notifier = &notifier;
  in.tick = std::chrono::milliseconds(50);
  AlertWorker worker(std::move(in), SystemSessionClock::Instance());
  worker.Start();

  worker.Post(Copies(0, {"000001"}), 0x1f);  // the first frames: nothing watched in them
  QTest::qWait(300);
  worker.Post(Copies(0, {"000001", "600000"}), 0x1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bus.NotifyCalls().isEmpty(); }, 5000));
  for (int i = 0; i < 10; ++i) {
    worker.Post(Copies(0, {"600000", "000001"}), 0x1);
    QTest::qWait(50);
  }
  QTest::qWait(1500);
  const QList<QStringList> calls = bus.NotifyCalls();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0][0], QStringLiteral("600000 浦发银行 进入 趋势累计300选股"));
  EXPECT_TRUE(calls[0][1].contains(QStringLiteral("第 2 名"))) << calls[0][1].toStdString();
  EXPECT_TRUE(calls[0][1].contains(QStringLiteral("涨幅 2.50%"))) << calls[0][1].toStdString();
  EXPECT_EQ(notShown, 0);

  // The trader clicks it: the service's first id is 1.
  bus.Mock(QStringLiteral("EmitSignal"), {kService, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                          QVariantList{QVariant::fromValue(uint(1)), QStringLiteral("default")}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, 5000));
  EXPECT_EQ(activated->first, QStringLiteral("600000"));
  EXPECT_EQ(activated->second, 0);

  // A flood into the ranking list: at most one notification a second, the rest counted.
  bus.Mock(QStringLiteral("ClearCalls"));
  QElapsedTimer flood;
  flood.start();
  worker.Post(Copies(4, {"300001", "300002", "300003", "300004", "300005", "300006", "300007", "300008"}), 0x10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() >= 2; }, 5000));
  const QList<QStringList> folded = bus.NotifyCalls();
  EXPECT_LE(folded.size(), flood.elapsed() / 1000 + 1);
  EXPECT_TRUE(folded.last()[1].endsWith(QStringLiteral("另有 6 条提醒"))) << folded.last()[1].toStdString();
  worker.Stop();
}

// Names and notices come from outside: a service that reads markup in a body gets it
// escaped, one that does not gets it as it is.
TEST_F(NotifierTest, TheBodyIsEscapedForAServiceWithMarkup) {
  struct Case {
    const char* name;
    QStringList parameters;
    QString body;
  };
  const QString raw = QStringLiteral("<a href=\"http://example.invalid/\">名</a> & <img src=x>");
  const Case cases[] = {
      {"markup", {}, raw.toHtmlEscaped()},
      {"no markup", {QStringLiteral("--parameters"), QStringLiteral("{\"capabilities\": \"body actions\"}")}, raw},
  };
  for (const Case& c : cases) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Up()) << c.name;
    ASSERT_TRUE(bus.StartMock(QStringList{QStringLiteral("--template"), QStringLiteral("notification_daemon")} + c.parameters)) << c.name;
    DesktopNotifier notifier(*bus.bus);
    notifier.Notify(AlertNotice{QStringLiteral("600000 名 进入 趋势累计300选股"), raw, QStringLiteral("600000"), 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bus.NotifyCalls().isEmpty(); }, 5000)) << c.name;
    EXPECT_EQ(bus.NotifyCalls()[0][1], c.body) << c.name;
  }
}

TEST_F(NotifierTest, NoServiceOrOneThatDoesNotAnswerNeverHoldsTheCaller) {
  struct Case {
    const char* name;
    QStringList mock;  // empty: no service on the bus
  };
  const Case cases[] = {
      {"no service", {}},
      // A service whose Notify takes far longer than the time-out.
      {"slow service", {kService, kPath, kService}},
  };
  for (const Case& c : cases) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Up()) << c.name;
    if (!c.mock.isEmpty()) {
      ASSERT_TRUE(bus.StartMock(c.mock)) << c.name;
      const QDBusMessage added =
          bus.Mock(QStringLiteral("AddMethod"), {kService, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"),
                                                 QStringLiteral("u"), QStringLiteral("import time; time.sleep(8); ret = 1")});
      ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << c.name << added.errorMessage().toStdString();
    }
    DesktopNotifier notifier(*bus.bus);
    notifier.SetTimeout(500);
    std::optional<QString> why;
    notifier.SetFallback([&](const AlertNotice&, const QString& w) { why = w; });
    QElapsedTimer t;
    t.start();
    notifier.Notify(AlertNotice{QStringLiteral("600000 浦发银行 进入 趋势累计300选股"), QStringLiteral("第 1 名"),
                                QStringLiteral("600000"), 0});
    EXPECT_LT(t.elapsed(), 1000) << c.name;  // Notify only queues
    EXPECT_TRUE(QTest::qWaitFor([&] { return why.has_value(); }, 5000)) << c.name;
    EXPECT_LT(t.elapsed(), 5000) << c.name;
  }
}

}  // namespace
