// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts as desktop notifications on a private session bus, with python3-dbusmock's
// notification service standing in for the desktop's: what reaches it, what does not, the
// default action, a bus without the service or with one that does not answer, one that
// answers late and one that gives the same id again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <optional>

#include "alerts/AlertWorker.h"
#include "alerts/DesktopNotifier.h"
#include "MockNotifications.h"
#include "VennorVersion.h"
#include "platform/Log.h"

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

// The lists' rows with `codes` in `list` (as the renderer shows them, names from a small
// book) and every other list empty but drawn.
std::array<ListRows, kListCount> Copies(int list, std::initializer_list<const char*> codes) {
  std::array<ListRows, kListCount> rows{};
  int r = 0;
  for (const char* c : codes) {
    ListedStock s;
    s.code = QString::fromLatin1(c);
    s.name = s.code == QStringLiteral("600000") ? QStringLiteral("浦发银行") : QStringLiteral("--");
    s.rank = ++r;
    if (list == kListCount - 1) s.price = QStringLiteral("10.00");
    else s.gain = QStringLiteral("0.00%");
    s.change = QStringLiteral("2.50%");
    rows[list].push_back(s);
  }
  return rows;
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
  // The installed desktop entry's id (its file is VENNOR_APP_ID.desktop), which also names the
  // installed icon.
  EXPECT_EQ(calls[0].appIcon, QStringLiteral(VENNOR_APP_ID));
  EXPECT_EQ(calls[0].desktopEntry, QStringLiteral(VENNOR_APP_ID));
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

// A bare mock whose Notify runs `code` and always answers id 7.
void ReusedIdNotify(PrivateBus& bus, const QString& code) {
  ASSERT_TRUE(bus.StartMock({kService, kPath, kService}));
  const QDBusMessage added = bus.Mock(QStringLiteral("AddMethod"), {kService, QStringLiteral("Notify"),
                                                                     QStringLiteral("susssasa{sv}i"), QStringLiteral("u"), code});
  ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
}

// A service that answers after the wait has often shown the notification all the same: its
// id, however late, still leads a click to the alert, and an id given again means the latest.
TEST_F(NotifierTest, ALateAnswerStillLeadsTheClickToItsAlert) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Up());
  ASSERT_NO_FATAL_FAILURE(ReusedIdNotify(bus, QStringLiteral("import time; time.sleep(1); ret = 7")));
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("vennor.log"));
  SetLogFile(log);
  DesktopNotifier notifier(*bus.bus);
  notifier.SetTimeout(100);
  std::optional<std::pair<QString, int>> activated;
  notifier.SetActivated([&](const QString& code, int list) { activated = {code, list}; });
  QStringList why;
  notifier.SetFallback([&](const AlertNotice&, const QString& w) { why << w; });

  const std::pair<QString, int> alerts[] = {{QStringLiteral("600000"), 0}, {QStringLiteral("300750"), 4}};
  for (const auto& [code, list] : alerts) {
    SCOPED_TRACE(code.toStdString());
    const qsizetype before = why.size();
    notifier.Notify(AlertNotice{code + QStringLiteral(" 进入"), QStringLiteral("第 1 名"), code, list});
    // The wait passes first: the strip has the alert.
    ASSERT_TRUE(QTest::qWaitFor([&] { return why.size() == before + 1; }, 5000));
    EXPECT_EQ(why.last(), QStringLiteral("no answer within 100 ms"));
    // The mock answers in turn: once it has listed this Notify, it has answered it.
    ASSERT_EQ(bus.NotifyCalls().size(), before + 1);
    activated.reset();
    bus.Click(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, 5000));
    EXPECT_EQ(*activated, std::make_pair(code, list));
  }
  SetLogFile(QString());
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_EQ(text.count(QStringLiteral("shown as a notification late, as id 7, after the 100 ms wait")), 2) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("not shown"))) << text.toStdString();
}

// The notifier keeps a bounded number of ids; one id given to more notifications than that
// still means the latest of them.
TEST_F(NotifierTest, AnIdGivenAgainPastTheBoundMeansTheLatest) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Up());
  ASSERT_NO_FATAL_FAILURE(ReusedIdNotify(bus, QStringLiteral("ret = 7")));
  DesktopNotifier notifier(*bus.bus);
  std::optional<std::pair<QString, int>> activated;
  notifier.SetActivated([&](const QString& code, int list) { activated = {code, list}; });
  constexpr int kSent = 250;  // the notifier keeps 200
  auto send = [&](int i) {
    const QString code = QStringLiteral("6%1").arg(i, 5, 10, QLatin1Char('0'));
    notifier.Notify(AlertNotice{code + QStringLiteral(" 进入"), QStringLiteral("第 1 名"), code, i % kListCount});
  };
  // The first alone: until the service's capabilities are known, only a few notices wait.
  send(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() == 1; }, 5000));
  for (int i = 1; i < kSent; ++i) send(i);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bus.NotifyCalls().size() == kSent; }, 30000)) << bus.NotifyCalls().size();
  bus.Click(7);
  ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, 5000));
  EXPECT_EQ(*activated, std::make_pair(QStringLiteral("600249"), (kSent - 1) % kListCount));
}

}  // namespace
