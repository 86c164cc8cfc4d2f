// SPDX-License-Identifier: GPL-3.0-or-later
// What the status strip says in each state of the feed and the status-bar sources.
#include <QDateTime>
#include <gtest/gtest.h>

#include <functional>

#include "app/StatusStrip.h"
#include "settings/Settings.h"

namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;  // wall clock of every case

struct StripCase {
  const char* name;
  std::function<void(StripInputs&)> set;
  const char16_t* starts;    // the text starts with this
  const char16_t* contains;  // and holds this (or nullptr)
  bool warning;
};

class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, SaysWhatTheClientIsDoing) {
  StripInputs in;
  in.loggedIn = true;
  in.nowMs = kNow;
  in.settingsPath = QStringLiteral("/home/t/.config/vennor/vennor.ini");
  GetParam().set(in);
  const StripView v = BuildStrip(in);
  EXPECT_TRUE(v.text.startsWith(QString::fromUtf16(GetParam().starts))) << v.text.toStdString();
  if (GetParam().contains) {
    EXPECT_TRUE(v.text.contains(QString::fromUtf16(GetParam().contains))) << v.text.toStdString();
  }
  EXPECT_EQ(v.warning, GetParam().warning) << v.text.toStdString();
}

void Connected(StripInputs& in, std::int64_t lastFrameAgoMs) {
  in.feed.state = FeedState::Connected;
  in.feed.connectedAtMs = kNow - 600'000;
  in.feed.lastFrameAtMs = kNow - lastFrameAgoMs;
}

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
                    Connected(in, 0);
                    in.overview.sources[2] = {3, QStringLiteral("HTTP 503"), kNow - 30'000};
                    in.overview.sources[1] = {4, QStringLiteral("无法连接"), 0};
                  },
                  u"推送: 已连接", u"涨跌统计: 无法连接，指数: HTTP 503", true},
        StripCase{"settings_problem",
                  [](StripInputs& in) { in.settingsProblems = {QStringLiteral("FeedServerAddress 缺失")}; },
                  u"推送: ", u"设置问题: FeedServerAddress 缺失 (/home/t/.config/vennor/vennor.ini)", true},
        StripCase{"login_stopped_for_settings",
                  [](StripInputs& in) {
                    in.loggedIn = false;
                    in.loginStopped = true;
                    in.settingsProblems = {QStringLiteral("FeedServerAddress 缺失")};
                  },
                  u"推送: 未连接 (设置未完成, 未登录)", u"设置问题: FeedServerAddress 缺失", true}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST(StripTest, LastStatusBarUpdateIsTheNewestGoodAnswer) {
  StripInputs in;
  in.loggedIn = true;
  in.nowMs = kNow;
  in.overview.sources[0].lastOkAtMs = QDateTime(QDate(2026, 12, 23), QTime(10, 5, 1)).toMSecsSinceEpoch();
  in.overview.sources[1].lastOkAtMs = QDateTime(QDate(2026, 12, 23), QTime(10, 4, 0)).toMSecsSinceEpoch();
  EXPECT_TRUE(BuildStrip(in).text.endsWith(QStringLiteral("行情更新 10:05:01")));
}

TEST(SettingsProblemsTest, NamesWhatLoginNeedsAndCannotUse) {
  Settings good;
  good.Set(kFeedServerAddress, QStringLiteral("10.1.2.3"));
  for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost}) good.Set(key, QStringLiteral("quotes.example:8080"));
  EXPECT_TRUE(SettingsProblems(good).isEmpty());

  struct Row { const char* key; const char* value; const char16_t* problem; };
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
  for (const char* bad : {"0", "-3", "soon"}) {
    s.Set(kStaleAfterSeconds, QString::fromLatin1(bad));
    EXPECT_EQ(StaleAfterSeconds(s), 60) << bad;
  }
}

}  // namespace
