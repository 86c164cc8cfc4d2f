// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts from the live window: the bundled feed stand-in replays a day made for the test,
// the window runs on a clock set to that day's trading hours, and python3-dbusmock's
// notification service on a bus of the test's own stands in for the desktop's.
#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStringEncoder>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "support/FakeClock.h"
#include "AppTestSupport.h"
#include "FaultSupport.h"
#include "MockNotifications.h"
#include "app/ControlMap.h"
#include "exchange/BeijingTime.h"
#include "journal/Journal.h"
#include "platform/Log.h"
#include "platform/qt/Controls.h"
#include "support/PickRecords.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using alerttest::NotifyCall;
using apptest::HoldsFor;
using apptest::WaitUntil;

namespace {

// The day replayed: a Wednesday, from 10:00 Beijing time, while the market trades.
const QDate kDay(2026, 12, 23);
const std::int64_t kDayStartMs = QDateTime(kDay, QTime(10, 0), BeijingZone()).toMSecsSinceEpoch();

// One frame of the day: when (ms after the first), the list and its codes; `tick` varies the
// price of the first record, so that a frame never repeats the one before it.
struct Step {
  int atMs;
  int list;  // 0..4
  std::vector<const char*> codes;
  int tick = 0;
};

std::vector<const char*> Ranking(std::map<int, const char*> replaced) {
  static const char* const kCodes[] = {"300001", "300002", "300003", "300004", "300005", "300006", "300007",
                                       "300008", "300009", "300010", "300011", "300012", "300013", "300014",
                                       "300015", "300016", "300017", "300018", "300019", "300020"};
  std::vector<const char*> codes(std::begin(kCodes), std::end(kCodes));
  for (const auto& [rank, code] : replaced) codes[static_cast<std::size_t>(rank - 1)] = code;
  return codes;
}

std::vector<Step> TheDay() {
  const std::vector<const char*> pick = {"000001", "000002", "000003", "000004"};
  std::vector<Step> day;
  // Login: the five lists' first frames, whose top three of the ranking make the summary.
  for (int list = 0; list < 4; ++list) day.push_back({0, list, pick});
  day.push_back({0, 4, Ranking({})});
  // 600000 (watched) enters the first pick list, stays for ten frames, leaves and comes back
  // within the repeat window.
  day.push_back({1500, 0, {"000001", "600000", "000002", "000003"}});
  for (int i = 1; i <= 10; ++i) day.push_back({1500 + 250 * i, 0, {"000001", "600000", "000002", "000003"}, i});
  day.push_back({4300, 0, {"000001", "000002", "000003"}});
  day.push_back({4600, 0, {"000001", "600000", "000002", "000003"}});
  // 300750 enters the ranking's top three, 300751 below it.
  day.push_back({5000, 4, Ranking({{2, "300750"}, {5, "300751"}})});
  // A flood: nine watched codes enter three lists at once.
  day.push_back({7000, 1, {"600101", "600102", "600103", "000002"}});
  day.push_back({7000, 2, {"600201", "600202", "600203", "000003"}});
  day.push_back({7000, 3, {"600301", "600302", "600303", "000004"}});
  // 300750 leaves the ranking.
  day.push_back({9000, 4, Ranking({})});
  return day;
}

void RecordDay(const QString& path, const std::vector<Step>& day) {
  // Standing still at the day's start: the writer's looks wait until the stop.
  testsupport::FakeClock clock(kDayStartMs, testsupport::FakeClock::Waits::Hold);
  JournalOptions options;
  options.path = path;
  options.clock = &clock;
  Journal journal(options);
  journal.Start();
  ASSERT_TRUE(WaitUntil([&] { return journal.Status().state == JournalState::Writing; }, 10s));
  for (const Step& s : day) {
    std::vector<PickRecord> records;
    for (std::size_t r = 0; r < s.codes.size(); ++r) {
      PickRecord rec = testsupport::PickRecordOf(s.codes[r]);
      rec.price = 10.0f + static_cast<float>(r) + 0.01f * static_cast<float>(s.tick);
      rec.changePct = 2.5f;
      rec.gainPct = 3.0f;
      records.push_back(rec);
    }
    const std::vector<std::uint8_t> bytes = testsupport::RecordBytes(records);
    journal.RecordList(kDayStartMs + s.atMs, kFirstListId + s.list, bytes.data(), static_cast<int>(records.size()));
  }
  journal.Stop();
  ASSERT_EQ(journal.Status().written, day.size());
}

class AlertWindowTest : public faults::LiveWindowFixture {
 protected:
  void SetUp() override {
    LiveWindowFixture::SetUp();
    ASSERT_TRUE(m_bus.Up());
    ASSERT_TRUE(m_bus.StartNotificationService());
    QStringEncoder gbk("GBK");
    QFile names(QStringLiteral("CodeNameMap.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    names.write(gbk.encode(QStringLiteral("600000,浦发银行\r\n300750,宁德时代\r\n000001,平安银行\r\n")));
    QFile watch(m_dir.filePath(QStringLiteral("watchlist.txt")));
    ASSERT_TRUE(watch.open(QIODevice::WriteOnly));
    watch.write("600000\n600101\n600102\n600103\n600201\n600202\n600203\n600301\n600302\n600303\n");
  }

  void OpenAlertWindow() {
    m_dlg = std::make_unique<CVennorDlg>(m_presenter, MakeSettings(false));
    m_dlg->Lists().KeepWatchListIn(m_dir.filePath(QStringLiteral("watchlist.txt")));
    m_dlg->SessionPart().SendAlertsOn(*m_bus.bus);
    m_dlg->UseClock(m_clock);
    ASSERT_TRUE(m_dlg->Create());
    apptest::Settle();
  }

  ListViewWidget* View(FeedList which) { return static_cast<ListViewWidget*>(m_dlg->GetDlgItem(ControlIdOf(which))); }
  // Another window in front, so that the main window is not the active one.
  void LookElsewhere() {
    m_other.show();
    m_other.activateWindow();
    QApplication::setActiveWindow(&m_other);
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Window()->isActiveWindow(); }, 5s));
  }

  alerttest::PrivateBus m_bus;
  QWidget m_other;
};

}  // namespace

TEST_F(AlertWindowTest, TheTraderIsToldOnceAFloodFoldsAndAClickSelectsTheRow) {
  const QString day = m_dir.filePath(QStringLiteral("day.sqlite"));
  RecordDay(day, TheDay());
  m_extraSettings[QString::fromLatin1(kAlertRankingTop)] = QStringLiteral("3");
  // A quiet feed is an alert of its own, which would stand in front of the others when the
  // clock moves on below.
  m_extraSettings[QString::fromLatin1(kAlertFeed)] = QStringLiteral("0");
  // The window's clock starts at the replayed day's first frame.
  m_clock.Set(kDayStartMs);
  StartFeed({"--replay", day.toStdString()});
  // The window journals into the test's folder; vennor-cli reads it back at the end.
  const QString dataHome = m_dir.filePath(QStringLiteral("data"));
  const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", dataHome.toUtf8());
  OpenAlertWindow();
  LookElsewhere();
  Login();
  qputenv("XDG_DATA_HOME", oldDataHome);

  // Five notifications: the Login summary, 600000 entering (once, whatever its ten further
  // frames and its return), 300750 entering the top three, and the flood as two.
  ASSERT_TRUE(WaitUntil([&] { return m_bus.NotifyCalls().size() >= 5; }, 30s)) << m_bus.NotifyCalls().size();
  EXPECT_TRUE(HoldsFor([&] { return m_bus.NotifyCalls().size() == 5; }, 3s));
  const QList<NotifyCall> calls = m_bus.NotifyCalls();
  ASSERT_EQ(calls.size(), 5);
  EXPECT_EQ(calls[0].summary, QStringLiteral("登录时已在榜 3 只"));
  EXPECT_EQ(calls[1].summary, QStringLiteral("600000 浦发银行 进入 趋势累计300选股"));
  EXPECT_TRUE(calls[1].body.contains(QStringLiteral("第 2 名"))) << calls[1].body.toStdString();
  EXPECT_EQ(calls[2].summary, QStringLiteral("300750 宁德时代 进入 综合Vennor 前 3"));
  EXPECT_TRUE(calls[3].summary.startsWith(QStringLiteral("6001"))) << calls[3].summary.toStdString();
  EXPECT_TRUE(calls[4].body.endsWith(QStringLiteral("另有 7 条提醒"))) << calls[4].body.toStdString();
  EXPECT_GE(calls[4].atSeconds, calls[3].atSeconds + 1) << "at most one a second";

  // The window asked for attention, and its strip shows the latest alert for a minute of
  // the exchange's clock.
  EXPECT_GT(m_dlg->SessionPart().AttentionRequests(), 0);
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 已连接 | 提醒 "))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().text.contains(m_dlg->SessionPart().LatestAlert() + QStringLiteral(" | 最新推送")))
      << m_dlg->Strip().View().text.toStdString();
  m_clock.Advance(50'000);
  EXPECT_TRUE(HoldsFor([&] { return m_dlg->Strip().View().text.contains(QStringLiteral("| 提醒 ")); }, 1500ms));
  m_clock.Advance(11'000);
  EXPECT_TRUE(WaitUntil([&] { return !m_dlg->Strip().View().text.contains(QStringLiteral("提醒")); }, 5s))
      << m_dlg->Strip().View().text.toStdString();

  // A click on 600000's notification brings the window forward with its row selected.
  ASSERT_EQ(m_dlg->ListControl(IDC_PICK_LIST1)->GetItemText(1, 0), QStringLiteral("600000"));
  m_bus.Click(2);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->Window()->isActiveWindow() && View(FeedList::Pick1)->SelectedRow() == 1; }, 10s))
      << View(FeedList::Pick1)->SelectedRow();
  EXPECT_TRUE(View(FeedList::Pick1)->hasFocus());
  EXPECT_TRUE(m_dlg->ListControl(IDC_PICK_LIST1)->RowMarked(1)) << "the watched row is marked";
  EXPECT_FALSE(m_dlg->ListControl(IDC_PICK_LIST1)->RowMarked(0));

  // 300750 has left the ranking since: the window comes forward, nothing is selected there.
  LookElsewhere();
  const int attention = m_dlg->SessionPart().AttentionRequests();
  m_bus.Click(3);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->Window()->isActiveWindow(); }, 10s));
  apptest::Settle();
  EXPECT_EQ(View(FeedList::Ranking)->SelectedRow(), -1);
  EXPECT_EQ(m_dlg->SessionPart().AttentionRequests(), attention) << "a click is no alert";
  EXPECT_LT(Close(), apptest::kCloseBound);

  // The journal the window wrote keeps every alert, folded ones too.
  const std::string out = Path("alerts.jsonl");
  testsupport::ChildProcess cli(testsupport::ToolPath("vennor-cli"),
                                {"history", "--journal", (dataHome + QStringLiteral("/vennor/journal.sqlite")).toStdString(),
                                 "--date", kDay.toString(Qt::ISODate).toStdString(), "--alerts"},
                                out, Path("alerts.err"));
  ASSERT_EQ(cli.Wait(30s), 0);
  QFile lines(QString::fromStdString(out));
  ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
  std::vector<QJsonObject> alerts;
  for (const QByteArray& line : lines.readAll().split('\n'))
    if (!line.isEmpty()) alerts.push_back(QJsonDocument::fromJson(line).object());
  ASSERT_EQ(alerts.size(), 12u) << "the summary, 600000, 300750 and the flood of nine";
  std::map<QString, int> rules;
  for (const QJsonObject& a : alerts) ++rules[a["rule"].toString()];
  EXPECT_EQ(rules, (std::map<QString, int>{{"login_summary", 1}, {"watched", 10}, {"ranking_top", 1}}));
  const auto entered = std::find_if(alerts.begin(), alerts.end(), [](const QJsonObject& a) {
    return a["code"].toString() == QStringLiteral("600000");
  });
  ASSERT_NE(entered, alerts.end());
  EXPECT_EQ((*entered)["list"].toString(), QStringLiteral("趋势累计300选股"));
  EXPECT_EQ((*entered)["rank"].toInt(), 2);
}

// Without a notification service the strip and the log carry the alert.
TEST_F(AlertWindowTest, WithoutANotificationServiceTheStripCarriesIt) {
  alerttest::PrivateBus empty(alerttest::PrivateBus::Kind::Empty);
  ASSERT_TRUE(empty.Up());
  const QString log = m_dir.filePath(QStringLiteral("vennor.log"));
  SetLogFile(log);
  const QString day = m_dir.filePath(QStringLiteral("day.sqlite"));
  std::vector<Step> steps = TheDay();
  steps.resize(6);  // Login, then 600000 entering
  RecordDay(day, steps);
  m_clock.Set(kDayStartMs);
  StartFeed({"--replay", day.toStdString()});
  m_dlg = std::make_unique<CVennorDlg>(m_presenter, MakeSettings(false));
  m_dlg->Lists().KeepWatchListIn(m_dir.filePath(QStringLiteral("watchlist.txt")));
  m_dlg->SessionPart().SendAlertsOn(*empty.bus);
  m_dlg->UseClock(m_clock);
  ASSERT_TRUE(m_dlg->Create());
  Login();
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().LatestAlert() == QStringLiteral("600000 浦发银行 进入 趋势累计300选股"); }, 20s))
      << m_dlg->SessionPart().LatestAlert().toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().text.contains(QStringLiteral("| 提醒 "))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_bus.NotifyCalls().isEmpty());
  EXPECT_TRUE(m_presenter.shown.empty());
  const auto logged = [&] {
    QFile f(log);
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    return text.contains(QStringLiteral("not shown as a notification")) &&
           text.contains(QStringLiteral("): 600000 浦发银行 进入 趋势累计300选股 | 第 2 名"));
  };
  EXPECT_TRUE(WaitUntil(logged, 10s));
  SetLogFile(QString());
  EXPECT_LT(Close(), apptest::kCloseBound);
}

// A name holding markup (the name file is outside text) reaches the strip's alert line and
// its tool tip as written: the strip draws plain text and opens no file the name points at.
TEST_F(AlertWindowTest, AMarkedUpNameShowsInTheStripAsWrittenAndOpensNothing) {
  alerttest::PrivateBus empty(alerttest::PrivateBus::Kind::Empty);
  ASSERT_TRUE(empty.Up());
  const QString image = m_dir.filePath(QStringLiteral("picture.png"));
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not read");
  }
  const QString name = QStringLiteral("浦发<img src=\"%1\"><b>银行</b>&amp;").arg(image);
  {
    QFile names(QStringLiteral("CodeNameMap.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly | QIODevice::Truncate));
    names.write(QStringEncoder("GBK").encode(QStringLiteral("600000,%1\r\n").arg(name)));
  }
  apptest::FileOpens opens(image);
  const QString day = m_dir.filePath(QStringLiteral("day.sqlite"));
  std::vector<Step> steps = TheDay();
  steps.resize(6);  // Login, then 600000 entering
  RecordDay(day, steps);
  m_clock.Set(kDayStartMs);
  StartFeed({"--replay", day.toStdString()});
  m_dlg = std::make_unique<CVennorDlg>(m_presenter, MakeSettings(false));
  m_dlg->Lists().KeepWatchListIn(m_dir.filePath(QStringLiteral("watchlist.txt")));
  m_dlg->SessionPart().SendAlertsOn(*empty.bus);
  m_dlg->UseClock(m_clock);
  ASSERT_TRUE(m_dlg->Create());
  Login();
  const QString alert = QStringLiteral("600000 %1 进入 趋势累计300选股").arg(name);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().LatestAlert() == alert; }, 20s)) << m_dlg->SessionPart().LatestAlert().toStdString();
  auto* strip = m_dlg->Window()->findChild<QLabel*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->Strip().View().text.contains(alert); }, 5s)) << m_dlg->Strip().View().text.toStdString();
  EXPECT_EQ(strip->textFormat(), Qt::PlainText);
  strip->grab();  // laid out and drawn
  const QString tip = strip->toolTip();
  EXPECT_TRUE((Qt::mightBeRichText(tip) ? apptest::ShownAsRichText(tip) : tip).contains(alert)) << tip.toStdString();
  EXPECT_EQ(opens.Count(), 0) << "the image the name points at was read";
  EXPECT_LT(Close(), apptest::kCloseBound);
}

// The window's alerts keep to the exchange's trading phases: the same day at lunch tells
// nothing, and AlertOutsideSessions lets it through.
TEST_F(AlertWindowTest, AtLunchNothingUnlessAlertsOutsideSessionsIsOn) {
  const QString day = m_dir.filePath(QStringLiteral("day.sqlite"));
  std::vector<Step> steps = TheDay();
  steps.resize(6);  // Login, then 600000 entering
  RecordDay(day, steps);
  const std::int64_t lunch = QDateTime(kDay, QTime(12, 10), BeijingZone()).toMSecsSinceEpoch();
  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "AlertOutsideSessions=1" : "default");
    m_extraSettings[QString::fromLatin1(kAlertOutsideSessions)] = outside ? QStringLiteral("1") : QStringLiteral("0");
    m_bus.Mock(QStringLiteral("ClearCalls"));
    m_clock.Set(lunch);
    StartFeed({"--replay", day.toStdString()});
    OpenAlertWindow();
    Login();
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->ListControl(IDC_PICK_LIST1)->GetItemText(1, 0) == QStringLiteral("600000"); }, 20s));
    if (outside) {
      EXPECT_TRUE(WaitUntil([&] { return m_bus.NotifyCalls().size() == 1; }, 10s));
      EXPECT_EQ(m_dlg->SessionPart().LatestAlert(), QStringLiteral("600000 浦发银行 进入 趋势累计300选股"));
    } else {
      EXPECT_TRUE(HoldsFor([&] { return m_bus.NotifyCalls().isEmpty(); }, 2500ms));
      EXPECT_TRUE(m_dlg->SessionPart().LatestAlert().isEmpty()) << m_dlg->SessionPart().LatestAlert().toStdString();
    }
    EXPECT_LT(Close(), apptest::kCloseBound);
    m_feed.Kill();
  }
}

// Past AlertRepeatMinutes on the session's clock the same code and list alert again.
TEST_F(AlertWindowTest, AfterTheRepeatWindowTheSameEntryAlertsAgain) {
  const QString day = m_dir.filePath(QStringLiteral("day.sqlite"));
  std::vector<Step> steps = TheDay();
  steps.resize(6);  // Login, then 600000 entering at 1.5 s
  steps.push_back({2500, 0, {"000001", "000002", "000003"}});
  steps.push_back({7000, 0, {"000001", "000002", "600000"}});
  RecordDay(day, steps);
  m_extraSettings[QString::fromLatin1(kAlertFeed)] = QStringLiteral("0");
  m_clock.Set(kDayStartMs);
  StartFeed({"--replay", day.toStdString()});
  OpenAlertWindow();
  Login();
  ASSERT_TRUE(WaitUntil([&] { return m_bus.NotifyCalls().size() == 1; }, 20s));
  CXListCtrl& pick1 = *m_dlg->ListControl(IDC_PICK_LIST1);
  ASSERT_TRUE(WaitUntil([&] { return pick1.GetItemText(1, 0) == QStringLiteral("000002"); }, 10s)) << "600000 left";
  m_clock.Advance(11 * 60'000);  // the default window is 10 minutes
  ASSERT_TRUE(WaitUntil([&] { return pick1.GetItemText(2, 0) == QStringLiteral("600000"); }, 10s)) << "600000 came back";
  ASSERT_TRUE(WaitUntil([&] { return m_bus.NotifyCalls().size() == 2; }, 10s)) << m_bus.NotifyCalls().size();
  const QList<NotifyCall> calls = m_bus.NotifyCalls();
  EXPECT_EQ(calls[0].summary, QStringLiteral("600000 浦发银行 进入 趋势累计300选股"));
  EXPECT_EQ(calls[1].summary, calls[0].summary);
  EXPECT_TRUE(calls[1].body.contains(QStringLiteral("第 3 名"))) << calls[1].body.toStdString();
  EXPECT_LT(Close(), apptest::kCloseBound);
}
