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
#include "MockNotifications.h"

namespace {

using alerttest::PrivateBus;
const QString kService = alerttest::kNotifyService;
const QString kPath = alerttest::kNotifyPath;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "alerts_dbus_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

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
  const QList<alerttest::NotifyCall> calls = bus.NotifyCalls();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0].summary, QStringLiteral("600000 浦发银行 进入 趋势累计300选股"));
  EXPECT_TRUE(calls[0].body.contains(QStringLiteral("第 2 名"))) << calls[0].body.toStdString();
  EXPECT_TRUE(calls[0].body.contains(QStringLiteral("涨幅 2.50%"))) << calls[0].body.toStdString();
  EXPECT_EQ(notShown, 0);

  // The trader clicks it: the service's first id is 1.
  bus.Click(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, 5000));
  EXPECT_EQ(activated->first, QStringLiteral("600000"));
  EXPECT_EQ(activated->second, 0);

  // A flood into the ranking list: at most one notification a second, the rest counted.
  bus.Mock(QStringLiteral("ClearCalls"));
  QElapsedTimer flood;
  flood.start();
  worker.Post(Copies(4, {"300001", "300002", "300003", "300004", "300005", "300006", "300007", "300008"}), 0x10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() >= 2; }, 5000));
  const QList<alerttest::NotifyCall> folded = bus.NotifyCalls();
  EXPECT_LE(folded.size(), flood.elapsed() / 1000 + 1);
  EXPECT_TRUE(folded.last().body.endsWith(QStringLiteral("另有 6 条提醒"))) << folded.last().body.toStdString();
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
    EXPECT_EQ(bus.NotifyCalls()[0].body, c.body) << c.name;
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
