// SPDX-License-Identifier: GPL-3.0-or-later
// What the status strip says in each state of the feed and the status-bar sources.
#include <QAccessible>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

#include <functional>

#include "AppTestSupport.h"
#include "app/StatusStrip.h"
#include "exchange/BeijingTime.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ZoneGuard;

// Wall clock of every case: Wednesday 2026-12-23, 10:00 Beijing time, while the market trades.
constexpr std::int64_t kNow = 1'797'991'200'000;

// One row of the table below. set edits an input that already holds the defaults from the test
// body, so a row names just what differs from a logged-in client at kNow.
struct StripCase {
  const char* name;
  std::function<void(StripInputs&)> set;
  const char16_t* starts;    // the text starts with this
  const char16_t* contains;  // and holds this (or nullptr)
  bool warning;
};

// Holds no state of its own; it exists to hand a StripCase to each run of the TEST_P below.
class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, SaysWhatTheClientIsDoing) {
  // The defaults go in before the row's set runs, so that a row can take them back: before_login
  // turns loggedIn off again. The settings path shows up in the expected text of the
  // settings_problem row.
  StripInputs in;
  in.loggedIn = true;
  in.nowMs = kNow;
  in.settingsPath = QStringLiteral("/home/t/.config/vennor/vennor.ini");
  GetParam().set(in);
  const StripView v = BuildStrip(in);
  EXPECT_TRUE(v.text.startsWith(QString::fromUtf16(GetParam().starts))) << v.text.toStdString();
  // nullptr means that the start of the text is all the row pins down.
  if (GetParam().contains) {
    EXPECT_TRUE(v.text.contains(QString::fromUtf16(GetParam().contains))) << v.text.toStdString();
  }
  EXPECT_EQ(v.warning, GetParam().warning) << v.text.toStdString();
}

// Connects ten minutes before kNow, so a frame less than 600 s old came in on this connection. A
// negative age puts the frame in the future, as when the wall clock was set back after it:
// -3'600'000 stamps it 11:00 while now is 10:00.
void Connected(StripInputs& in, std::int64_t lastFrameAgoMs) {
  in.feed.state = FeedState::Connected;
  in.feed.connectedAtMs = kNow - 600'000;
  in.feed.lastFrameAtMs = kNow - lastFrameAgoMs;
}

// An alert of the given age. A negative age gives one stamped after kNow, which the last row of
// the table expects to be left out of the text.
void Alerted(StripInputs& in, std::int64_t agoMs) {
  in.alertSummary = QStringLiteral("600000 浦发银行 进入 趋势累计300选股");
  in.alertAtMs = kNow - agoMs;
}

// Rows come in pairs around a limit: 59'999 ms of quiet is still fresh, 75'400 ms is stale and
// reads as 75 whole seconds; an alert shows at 59'999 ms and is gone at 60'000. With no frame yet,
// the quiet time runs from the connect, hence 61 s. The lambda at the end turns each name into a
// test name, so GoogleTest needs the names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, StripTest,
    ::testing::Values(
        StripCase{"before_login", [](StripInputs& in) { in.loggedIn = false; }, u"推送: 未连接 | 最新推送 -- | 行情更新 --", nullptr, false},
        StripCase{"connecting", [](StripInputs& in) { in.feed.state = FeedState::Connecting; }, u"推送: 连接中", nullptr, false},
        StripCase{"fresh", [](StripInputs& in) { Connected(in, 1000); }, u"推送: 已连接 | 最新推送 ", nullptr, false},
        StripCase{"just_under_stale", [](StripInputs& in) { Connected(in, 59'999); }, u"推送: 已连接 | ", nullptr, false},
        StripCase{"stale", [](StripInputs& in) { Connected(in, 75'400); }, u"推送: 已连接 · 已 75 秒无推送", nullptr, true},
        StripCase{"stale_by_own_setting",
                  [](StripInputs& in) { Connected(in, 5'000); in.staleAfterSeconds = 3; }, u"推送: 已连接 · 已 5 秒无推送", nullptr, true},
        StripCase{"quiet_by_the_steady_clock_after_the_wall_clock_went_back",
                  [](StripInputs& in) { Connected(in, -3'600'000); in.steadyQuietMs = 75'000; },
                  u"推送: 已连接 · 已 75 秒无推送", nullptr, true},
        StripCase{"no_frame_since_connect",
                  [](StripInputs& in) { in.feed.state = FeedState::Connected; in.feed.connectedAtMs = kNow - 61'000; },
                  u"推送: 已连接 · 已 61 秒无推送 | 最新推送 --", nullptr, true},
        StripCase{"reconnecting",
                  [](StripInputs& in) { in.feed.state = FeedState::Reconnecting; in.feed.nextAttemptAtMs = kNow + 4000; },
                  u"推送: 重连中 (下次 ", nullptr, true},
        StripCase{"two_failing_passes_are_not_shown",
                  [](StripInputs& in) { Connected(in, 0); in.overview.sources[2] = {2, QStringLiteral("HTTP 503"), 0}; },
                  u"推送: 已连接", nullptr, false},
        StripCase{"three_failing_passes",
                  [](StripInputs& in) {
                    // A fresh feed, so the warning this row expects can come from the failing
                    // sources alone.
                    Connected(in, 0);
                    // Three failures in a row of this source reach the text, while the row above
                    // has two and expects neither text nor warning.
                    in.overview.sources[2] = {3, QStringLiteral("HTTP 503"), kNow - 30'000};
                    // Set after sources[2] but expected before it in the text, so the order of
                    // assignment does not matter.
                    in.overview.sources[1] = {4, QStringLiteral("无法连接"), 0};
                  },
                  u"推送: 已连接", u"涨跌统计: 无法连接，指数: HTTP 503", true},
        StripCase{"settings_problem",
                  [](StripInputs& in) { in.settingsProblems = {QStringLiteral("FeedServerAddress 缺失")}; },
                  u"推送: ", u"设置问题: FeedServerAddress 缺失 (/home/t/.config/vennor/vennor.ini)", true},
        StripCase{"login_stopped_for_settings",
                  [](StripInputs& in) {
                    // Being logged out gives no warning in before_login; here loginStopped and the
                    // named problem come with it, and the text must give the reason in brackets
                    // and warn.
                    in.loggedIn = false;
                    in.loginStopped = true;
                    in.settingsProblems = {QStringLiteral("FeedServerAddress 缺失")};
                  },
                  u"推送: 未连接 (设置未完成, 未登录)", u"设置问题: FeedServerAddress 缺失", true},
        // The latest alert follows the feed's state for a minute of the exchange's clock.
        StripCase{"alert_now", [](StripInputs& in) { Connected(in, 0); Alerted(in, 0); }, u"推送: 已连接 | 提醒 ",
                  u" 600000 浦发银行 进入 趋势累计300选股 | 最新推送 ", false},
        StripCase{"alert_59s_ago", [](StripInputs& in) { Connected(in, 0); Alerted(in, 59'999); }, u"推送: 已连接 | 提醒 ",
                  u"进入 趋势累计300选股 | 最新推送 ", false},
        StripCase{"alert_a_minute_ago", [](StripInputs& in) { Connected(in, 0); Alerted(in, 60'000); },
                  u"推送: 已连接 | 最新推送 ", nullptr, false},
        StripCase{"alert_after_a_clock_set_back", [](StripInputs& in) { Connected(in, 0); Alerted(in, -5'000); },
                  u"推送: 已连接 | 最新推送 ", nullptr, false}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// Two sources answered, at 10:05:01 and 10:04:00, and the later time must be shown whichever
// source it came from. The bar after the time in the expected text also requires another field to
// follow it.
TEST(StripTest, LastStatusBarUpdateIsTheNewestGoodAnswer) {
  // Pins the machine to UTC+8, so that the expected text does not depend on where the test runs.
  // POSIX zone strings count westward, hence the minus.
  ZoneGuard zone("CST-8");
  StripInputs in;
  in.loggedIn = true;
  in.nowMs = kNow;
  in.overview.sources[0].lastOkAtMs = QDateTime(QDate(2026, 12, 23), QTime(10, 5, 1), BeijingZone()).toMSecsSinceEpoch();
  in.overview.sources[1].lastOkAtMs = QDateTime(QDate(2026, 12, 23), QTime(10, 4, 0), BeijingZone()).toMSecsSinceEpoch();
  EXPECT_TRUE(BuildStrip(in).text.contains(QStringLiteral("| 行情更新 10:05:01 |"))) << BuildStrip(in).text.toStdString();
}

// Milliseconds of a Beijing wall time.
std::int64_t Beijing(const QDate& day, int h, int mi, int s = 0) {
  // The zone is given outright, so the result is the same instant under every ZoneGuard:
  // 2026-12-23 10:00 gives kNow.
  return QDateTime(day, QTime(h, mi, s), BeijingZone()).toMSecsSinceEpoch();
}

// A day on the session's clock: at each instant, with the feed connected and fresh or
// quiet for 90 s, and the machine in UTC+8, UTC-5 or UTC+1 (with its summer time).
TEST(StripTest, ADayOnTheExchangesClockInEveryMachineZone) {
  // The holiday falls on a Thursday, so nothing but the calendar's list can make it a day without
  // trading; the Saturday is not in that list and must be recognised as a weekend. The July day
  // puts the third zone on its summer time.
  const QDate wednesday(2026, 12, 23), summerMonday(2026, 7, 6), holiday(2026, 10, 1), saturday(2026, 12, 26);
  // The inputs below take this object's address, so it has to outlive the loops.
  const ExchangeCalendar calendar({holiday});
  struct Row {
    QDate day;
    int h, mi, s;
    const char16_t* phase;
    bool quietWarns;
  };
  // Most phase changes are tested one second before and right on the boundary: 09:14:59 is still
  // 盘前 and 09:15:00 is 集合竞价, so a phase owns its first second and not the first second of the
  // next. quietWarns is true for the two auctions and for continuous trading, and false wherever
  // silence is normal, such as 09:25 to 09:30 or the lunch break.
  const Row rows[] = {
      {wednesday, 9, 14, 59, u"盘前", false},      {wednesday, 9, 15, 0, u"集合竞价", true},
      {wednesday, 9, 24, 59, u"集合竞价", true},   {wednesday, 9, 25, 0, u"待开盘", false},
      {wednesday, 9, 30, 0, u"交易中", true},      {wednesday, 11, 29, 59, u"交易中", true},
      {wednesday, 11, 30, 0, u"午间休市", false},  {wednesday, 12, 10, 0, u"午间休市", false},
      {wednesday, 13, 0, 0, u"交易中", true},      {wednesday, 14, 56, 59, u"交易中", true},
      {wednesday, 14, 57, 0, u"收盘集合竞价", true}, {wednesday, 15, 0, 0, u"已收盘", false},
      {summerMonday, 10, 10, 0, u"交易中", true},  {summerMonday, 23, 30, 0, u"已收盘", false},
      {holiday, 10, 10, 0, u"非交易日", false},    {saturday, 10, 10, 0, u"非交易日", false},
  };
  // With marked set, the frame's time must be prefixed with 北京时间, because it differs from the
  // clock the user sees on the machine.
  struct Zone {
    const char* tz;
    bool marked;  // the machine is not at UTC+8
  };
  // The sign is the reverse of the usual notation: CST-8 is UTC+8 and EST5 is UTC-5. The third
  // string spells out its summer time, from the last Sunday of March to the last Sunday of
  // October.
  for (const Zone zone : {Zone{"CST-8", false}, Zone{"EST5", true}, Zone{"CET-1CEST,M3.5.0,M10.5.0/3", true}}) {
    // Has to be in place before BuildStrip runs, since the expected prefix depends on the
    // machine's zone.
    ZoneGuard guard(zone.tz);
    for (const Row& r : rows) {
      for (const bool quiet : {false, true}) {
        const std::int64_t now = Beijing(r.day, r.h, r.mi, r.s);
        // 90 s lies beyond the default limit of 60 s and 2 s well within it. Quiet time is not
        // restarted by a new phase: at 13:00:00 the last frame is from 12:58:30, in the lunch
        // break, and the full 90 s must already be reported.
        const std::int64_t lastFrame = now - (quiet ? 90'000 : 2'000);
        StripInputs in;
        in.loggedIn = true;
        in.nowMs = now;
        in.calendar = &calendar;
        in.feed.state = FeedState::Connected;
        // An hour back, far longer than the quiet time, so a count taken from the connect instead
        // of the last frame would show a wrong number.
        in.feed.connectedAtMs = now - 3'600'000;
        in.feed.lastFrameAtMs = lastFrame;
        const StripView v = BuildStrip(in);
        const QString time = BeijingDateTime(lastFrame).toString(QStringLiteral("HH:mm:ss"));
        QString want = QStringLiteral("推送: 已连接");
        if (quiet && r.quietWarns) want += QStringLiteral(" · 已 90 秒无推送");
        // For EST5 at 13:00:00 and quiet, the whole line is "推送: 已连接 · 已 90 秒无推送 | 最新推送 北京时间
        // 12:58:30 | 行情更新 -- | 交易中". The null string for an unmarked zone fills %1 with nothing.
        want += QStringLiteral(" | 最新推送 %1%2 | 行情更新 -- | %3")
                    .arg(zone.marked ? QStringLiteral("北京时间 ") : QString(), time, QString::fromUtf16(r.phase));
        // The same checks run for 96 combinations, so a failure has to say which zone and text it
        // is about.
        const std::string where = std::string(zone.tz) + " " + v.text.toStdString();
        EXPECT_EQ(v.text, want) << where;
        EXPECT_EQ(v.warning, quiet && r.quietWarns) << where;
        EXPECT_EQ(v.listsStale, quiet && r.quietWarns) << where;
      }
    }
  }
}

// Unlike silence, which the day above tolerates outside trading, a lost connection has to warn at
// 10:10, 12:10 and 20:10 alike: while trading, at lunch and after the close.
TEST(StripTest, AnOutageMarksTheListsStaleInEveryPhase) {
  for (const int hour : {10, 12, 20}) {
    StripInputs in;
    in.loggedIn = true;
    in.nowMs = Beijing(QDate(2026, 12, 23), hour, 10);
    in.feed.state = FeedState::Reconnecting;
    const StripView v = BuildStrip(in);
    EXPECT_TRUE(v.warning) << hour;
    EXPECT_TRUE(v.listsStale) << hour;
  }
}

using StripWindowTest = apptest::WindowTest;

TEST_F(StripWindowTest, ALongStripIsElidedAtTheWindowsWidthAndReadWholeElsewhere) {
  // A feed address where nothing listens and no other usable setting: the strip names every
  // problem, far more than a line holds.
  Settings settings;
  settings.Set(kFeedServerAddress, QString::fromStdString(testsupport::UniqueLoopbackAddress()));
  // 0 is below the allowed 1 and "3s" is no whole number, so each adds a sentence to the strip;
  // the hosts left unset add theirs.
  settings.Set(kJournalDays, QStringLiteral("0"));
  settings.Set(kFeedConnectTimeoutMs, QStringLiteral("3s"));
  // Destroys the fixture's dialog first. The assignment alone would build the second one while the
  // first still exists.
  dlg.reset();
  dlg = std::make_unique<CVennorDlg>(presenter, settings);
  ASSERT_TRUE(dlg->Create());
  dlg->SendCommand(IDC_LOGIN_BUTTON);
  // The problems are expected once Login has been pressed. Each poll refreshes the strip itself,
  // so the wait does not hang on the strip's own timing.
  ASSERT_TRUE(apptest::WaitUntil([&] {
    dlg->Strip().Refresh();
    return dlg->Strip().View().text.contains(QStringLiteral("IndexQuoteHost 缺失"));
  })) << dlg->Strip().View().text.toStdString();
  auto* strip = dlg->Window()->findChild<QLabel*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  const QString whole = dlg->Strip().View().text;
  const int room = strip->contentsRect().width();
  EXPECT_EQ(strip->width(), dlg->Window()->width());
  // The checks below mean nothing for a text that fits, so the test stops here if fonts or width
  // make it fit.
  ASSERT_GT(strip->fontMetrics().horizontalAdvance(whole), room) << "the case needs a text longer than the line";
  const QString shown = strip->text();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
  // chopped(1) takes off the ellipsis, a single character, and what is left must be an unchanged
  // beginning of the whole text.
  EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_LE(strip->fontMetrics().horizontalAdvance(shown), room);
  // What the line cuts off stays reachable by hovering and by screen readers.
  EXPECT_EQ(strip->toolTip(), whole);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(strip)->text(QAccessible::Description), whole);
  // A picture of it for the record, when asked for.
  if (const QByteArray dir = qgetenv("VENNOR_SHOTS_DIR"); !dir.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    EXPECT_TRUE(dlg->Window()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/strip-elided.png")));
  }
  // A wider window shows more of it, still within the line.
  dlg->Window()->resize(dlg->Window()->width() + 300, dlg->Window()->height());
  apptest::Settle();
  // shown was copied before the resize, so this compares the two widths. The longer text may still
  // be elided.
  EXPECT_GT(strip->text().size(), shown.size()) << strip->text().toStdString();
  EXPECT_LE(strip->fontMetrics().horizontalAdvance(strip->text()), strip->contentsRect().width());
}

// Starts from settings without any problem and spoils one key per row, so each row must yield
// exactly one message.
TEST(SettingsProblemsTest, NamesWhatLoginNeedsAndCannotUse) {
  Settings good;
  good.Set(kFeedServerAddress, QStringLiteral("10.1.2.3"));
  for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost}) good.Set(key, QStringLiteral("quotes.example:8080"));
  EXPECT_TRUE(SettingsProblems(good).isEmpty());

  struct Row { const char* key; const char* value; const char16_t* problem; };
  // An empty address is reported as missing and an unusable one as not IPv4. The rows with
  // trailing junk and with a hexadecimal part matter because lenient parsers read both as
  // 10.1.2.3.
  const Row rows[] = {
      {kFeedServerAddress, "", u"FeedServerAddress 缺失"},
      {kFeedServerAddress, "feed.example", u"FeedServerAddress 不是 IPv4 地址"},
      {kFeedServerAddress, "10.1.2.3 junk", u"FeedServerAddress 不是 IPv4 地址"},
      {kFeedServerAddress, "0x0a.1.2.3", u"FeedServerAddress 不是 IPv4 地址"},
      {kSnapshotHost, "quotes.example/evil?x=", u"SnapshotHost 无效"},
      {kIndexQuoteHost, "", u"IndexQuoteHost 缺失"},
      {kBreadthHost, "user@quotes.example", u"BreadthHost 无效"},
      // A whole number Login cannot use is named (its default stands in); left empty, it is not.
      {kJournalDays, "0", u"JournalDays 应为 1 到 3650 的整数"},
      {kFeedConnectTimeoutMs, "3s", u"FeedConnectTimeoutMs 应为 1 到 600000 的整数"},
      {kSnapshotTokenFactor, "-2", u"SnapshotTokenFactor 应为正整数"},
  };
  for (const Row& r : rows) {
    // A fresh copy for each row; otherwise the problems of earlier rows would pile up in the list.
    Settings s = good;
    s.Set(r.key, QString::fromLatin1(r.value));
    EXPECT_EQ(SettingsProblems(s), QStringList{QString::fromUtf16(r.problem)}) << r.key << "=" << r.value;
  }
}

TEST(SettingsProblemsTest, StaleAfterSecondsDefaultsToAMinute) {
  Settings s;
  EXPECT_EQ(StaleAfterSeconds(s), 60);
  s.Set(kStaleAfterSeconds, QStringLiteral("15"));
  EXPECT_EQ(StaleAfterSeconds(s), 15);
  // The key still holds 15 when the first bad value replaces it, so the answer has to fall back to
  // the default of 60 and not to the last usable value.
  for (const char* bad : {"0", "-3", "soon"}) {
    s.Set(kStaleAfterSeconds, QString::fromLatin1(bad));
    EXPECT_EQ(StaleAfterSeconds(s), 60) << bad;
  }
}

}  // namespace
