// SPDX-License-Identifier: GPL-3.0-or-later
// The alert rules on an injected clock: what enters a list, the Login summary, the trading
// phases, the repeat window, the one-a-second limit and the feed's spells.
#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <cstring>
#include <vector>

#include "alerts/AlertEngine.h"
#include "alerts/AlertEntry.h"

namespace {

// Drives an AlertEngine by hand, with no threads or real waiting, and checks what comes out. Tests
// put list frames in through OnLists and feed states through OnFeed; time moves only when a test
// moves the clock, and Tick lets the engine act on the new time. Results arrive on two paths:
// every alert goes to the fixture's alerts, while the notifier gets the notices, which may be
// fewer because several alerts can fold into one. A list's first frame counts as Login, so a test
// about single entries calls PastLogin first or draws all five lists itself.
class ManualClock : public ISessionClock {
 public:
  std::int64_t NowMs() override { return now; }
  std::int64_t SteadyMs() override { return now; }
  bool Sleep(std::chrono::milliseconds pause, std::stop_token) override {
    now += pause.count();
    return true;
  }
  // Never blocks or touches the mutex: an unmet condition costs the whole limit in clock time at
  // once, then is asked again, as if the wait had run out.
  bool WaitFor(std::condition_variable_any&, MutexLock&, std::chrono::milliseconds limit, std::stop_token,
               const std::function<bool()>& done) override {
    if (!done()) now += limit.count();
    return done();
  }
  // Both the wall and the steady time read this one counter, so they cannot drift apart in a test.
  std::int64_t now = 1799199600000;  // a weekday, 09:40 in Beijing
};

class RecordingNotifier : public IAlertNotifier {
 public:
  void Notify(const AlertNotice& notice) override { notices.push_back(notice); }
  std::vector<AlertNotice> notices;
};

// The name is built from the code, so expected texts can be written out: 600000 becomes 名600000.
// The rank is taken as given and not checked against the row's place.
ListedStock Stock(const char* code, int rank) {
  ListedStock s;
  s.code = QString::fromLatin1(code);
  s.name = QStringLiteral("名") + s.code;
  s.rank = rank;
  s.change = QStringLiteral("1.00%");
  return s;
}

// Ranks follow the argument order from 1, so in {"000001", "600000"} the code 600000 has rank 2.
ListRows Rows(std::initializer_list<const char*> codes) {
  ListRows rows;
  int rank = 1;
  for (const char* c : codes) rows.push_back(Stock(c, rank++));
  return rows;
}

using Drawn = std::array<std::optional<ListRows>, kFeedListCount>;

// The other lists stay nullopt, meaning not drawn in this frame. That differs from an engaged but
// empty ListRows, which says the list was drawn with nothing in it and so counts as its first
// frame.
Drawn Only(FeedList which, ListRows rows) {
  Drawn d;
  d[static_cast<int>(which)] = std::move(rows);
  return d;
}

class AlertEngineTest : public ::testing::Test {
 protected:
  // The callbacks read trading and watched when the engine asks, so a test may change either after
  // this call. Calling it again replaces the engine, but the clock, the notices and the alerts
  // carry over; a test that counts from zero must clear them.
  void Make(AlertOptions options = {}) {
    engine = std::make_unique<AlertEngine>(
        options, clock, [this](std::int64_t) { return trading; },
        [this](const QString& code) { return watched.contains(code); }, &notifier,
        [this](const Alert& a) { alerts.push_back(a); });
  }
  // The five lists' first frames, empty of watched codes: the session is past its Login.
  void PastLogin() {
    Drawn all;
    for (auto& rows : all) rows = ListRows{};
    engine->OnLists(all);
  }
  // The clock moves before Tick, so the engine sees the new time. No list or feed state is passed
  // in.
  void Advance(std::chrono::milliseconds by) {
    clock.now += by.count();
    engine->Tick();
  }

  ManualClock clock;
  RecordingNotifier notifier;
  std::vector<Alert> alerts;
  QSet<QString> watched{QStringLiteral("600000")};
  bool trading = true;
  // Declared last so that it is destroyed first, while the clock, the notifier and the members its
  // callbacks use still exist.
  std::unique_ptr<AlertEngine> engine;
};

TEST_F(AlertEngineTest, AWatchedCodeEnteringGivesOneNoticeAndStayingGivesNone) {
  Make();
  PastLogin();
  engine->OnLists(Only(FeedList::Pick1, Rows({"000001", "600000"})));
  ASSERT_EQ(notifier.notices.size(), 1u);
  EXPECT_EQ(notifier.notices[0].summary, QStringLiteral("600000 名600000 进入 趋势累计300选股"));
  EXPECT_TRUE(notifier.notices[0].body.startsWith(QStringLiteral("第 2 名"))) << notifier.notices[0].body.toStdString();
  EXPECT_TRUE(notifier.notices[0].body.contains(QStringLiteral("涨幅 1.00%")));
  EXPECT_TRUE(notifier.notices[0].body.contains(QStringLiteral("09:40:00")));
  EXPECT_EQ(notifier.notices[0].code, QStringLiteral("600000"));
  EXPECT_EQ(notifier.notices[0].list, 0);
  // The code moves from rank 2 to rank 1 and stays listed for ten seconds: a change of rank is not
  // an entry.
  for (int i = 0; i < 10; ++i) {
    Advance(std::chrono::seconds(1));
    engine->OnLists(Only(FeedList::Pick1, Rows({"600000", "000001"})));
  }
  EXPECT_EQ(notifier.notices.size(), 1u);
  // Another list is another rule.
  engine->OnLists(Only(FeedList::Ranking, Rows({"600000"})));
  ASSERT_EQ(notifier.notices.size(), 2u);
  EXPECT_EQ(notifier.notices[1].list, 4);
  EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(AlertEngineTest, TheRepeatWindowHoldsOneCodeAndRule) {
  AlertOptions options;
  options.repeat = std::chrono::minutes(10);
  Make(options);
  PastLogin();
  struct Step {
    // Counted from the step before, not from the start: the steps fall at 0, 60, 120, 180 and 660
    // seconds.
    std::chrono::seconds after;
    bool shown;  // the code is in the list in this frame
    size_t notices;
  };
  // The last step also shows that a held entry does not restart the window: 660 s is past 600 s
  // from the first notice, but only 540 s from the held entry at 120 s.
  const Step steps[] = {
      {std::chrono::seconds(0), true, 1},     // enters
      {std::chrono::seconds(60), false, 1},   // leaves
      {std::chrono::seconds(60), true, 1},    // back within 10 minutes: held
      {std::chrono::seconds(60), false, 1},
      {std::chrono::seconds(480), true, 2},   // 10 minutes after the first: told again
  };
  for (const Step& s : steps) {
    Advance(s.after);
    engine->OnLists(Only(FeedList::Pick2, s.shown ? Rows({"600000"}) : Rows({"000001"})));
    EXPECT_EQ(notifier.notices.size(), s.notices) << s.after.count();
  }
}

TEST_F(AlertEngineTest, TheRankingTopRule) {
  AlertOptions options;
  options.rankingTop = 3;
  Make(options);
  Drawn first;
  for (auto& rows : first) rows = ListRows{};
  // None of these codes is watched, so only the top rule can count them. 300750 starts at rank 5,
  // outside the top 3, which lets it enter later without being new to the list.
  first[static_cast<int>(FeedList::Ranking)] = Rows({"000001", "000002", "000003", "000004", "300750"});
  // All five lists have their first frame in this one call, so the summary comes at once, with no
  // wait for its window.
  engine->OnLists(first);
  ASSERT_EQ(notifier.notices.size(), 1u);  // the three on top at Login, summed up
  EXPECT_EQ(notifier.notices[0].summary, QStringLiteral("登录时已在榜 3 只"));
  notifier.notices.clear();
  Advance(std::chrono::seconds(2));
  engine->OnLists(Only(FeedList::Ranking, Rows({"000001", "300750", "000002"})));
  ASSERT_EQ(notifier.notices.size(), 1u);
  EXPECT_EQ(notifier.notices[0].summary, QStringLiteral("300750 名300750 进入 综合Vennor 前 3"));
  for (int i = 0; i < 5; ++i) {
    Advance(std::chrono::seconds(2));
    // Ranks change inside the top 3 only, so nobody enters it.
    engine->OnLists(Only(FeedList::Ranking, Rows({"300750", "000001", "000002"})));
  }
  EXPECT_EQ(notifier.notices.size(), 1u);
  // Off by default.
  alerts.clear();
  notifier.notices.clear();
  Make();
  PastLogin();
  engine->OnLists(Only(FeedList::Ranking, Rows({"300750"})));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(AlertEngineTest, OnlyWhileTradingUnlessOutsideSessionsIsOn) {
  for (const bool outside : {false, true}) {
    alerts.clear();
    notifier.notices.clear();
    AlertOptions options;
    options.outsideSessions = outside;
    // Set anew in each pass, because the pass before leaves it true.
    trading = false;
    Make(options);
    PastLogin();
    engine->OnLists(Only(FeedList::Pick3, Rows({"600000"})));
    EXPECT_EQ(notifier.notices.size(), outside ? 1u : 0u) << outside;
    // In the list when trading starts: it entered before, so nothing comes then.
    trading = true;
    // Five seconds rule out the one-a-second limit as the reason for silence. With outsideSessions
    // off, the entry was missed for good: the engine follows who is listed even while it tells
    // nothing.
    Advance(std::chrono::seconds(5));
    engine->OnLists(Only(FeedList::Pick3, Rows({"600000"})));
    EXPECT_EQ(notifier.notices.size(), outside ? 1u : 0u) << outside;
  }
}

TEST_F(AlertEngineTest, TheCodesInTheFirstFramesMakeOneSummary) {
  watched = {QStringLiteral("600000"), QStringLiteral("000001"), QStringLiteral("300750")};
  Make();
  engine->OnLists(Only(FeedList::Pick1, Rows({"600000", "000001"})));
  engine->OnLists(Only(FeedList::Ranking, Rows({"300750", "600000"})));
  EXPECT_TRUE(notifier.notices.empty());  // three lists have not had their first frame
  Advance(std::chrono::seconds(6));       // past the summary's window
  ASSERT_EQ(notifier.notices.size(), 1u);
  // Counted by list, not by code: two in Pick1 and two in Ranking make 4, with 600000 in both.
  EXPECT_EQ(notifier.notices[0].summary, QStringLiteral("登录时已在榜 4 只"));
  EXPECT_TRUE(notifier.notices[0].body.contains(QStringLiteral("300750 名300750 综合Vennor 第 1 名")));
  // The same codes again: no alert one by one. A late list's first frame is summed up too.
  Advance(std::chrono::seconds(2));
  engine->OnLists(Only(FeedList::Pick1, Rows({"000001", "600000"})));
  engine->OnLists(Only(FeedList::Pick4, Rows({"000001"})));
  Advance(std::chrono::seconds(2));
  // The late list opens a window of its own: two seconds after its frame nothing has come, and by
  // six seconds its summary is there.
  EXPECT_EQ(notifier.notices.size(), 1u);
  Advance(std::chrono::seconds(4));
  ASSERT_EQ(notifier.notices.size(), 2u);
  EXPECT_EQ(notifier.notices[1].summary, QStringLiteral("登录时已在榜 1 只"));
  EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(AlertEngineTest, AFloodIsOneNoticeASecondWithTheRestCounted) {
  watched.clear();
  ListRows rows;
  for (int i = 0; i < 20; ++i) {
    const QString code = QString::number(600000 + i);
    watched.insert(code);
    // The temporary byte array lives until the end of this statement, and Stock copies the text,
    // so no pointer outlives it.
    rows.push_back(Stock(code.toLatin1().constData(), i + 1));
  }
  Make();
  PastLogin();
  engine->OnLists(Only(FeedList::Ranking, rows));
  EXPECT_EQ(notifier.notices.size(), 1u);
  EXPECT_EQ(alerts.size(), 20u);  // every alert is kept, only the notices fold
  Advance(std::chrono::milliseconds(500));
  EXPECT_EQ(notifier.notices.size(), 1u);
  Advance(std::chrono::milliseconds(500));
  ASSERT_EQ(notifier.notices.size(), 2u);
  // The 20 alerts add up: one in the first notice, one shown in the second, and 18 counted at its
  // end.
  EXPECT_TRUE(notifier.notices[1].body.endsWith(QStringLiteral("另有 18 条提醒"))) << notifier.notices[1].body.toStdString();
  Advance(std::chrono::seconds(5));
  EXPECT_EQ(notifier.notices.size(), 2u);
  // Ten thousand frames of churn: the repeat window keeps what it must, no more.
  for (int f = 0; f < 10000; ++f) {
    // One millisecond a frame, so the whole loop spans ten seconds. The list is empty on even
    // frames and full on odd ones, which makes all 20 codes enter again every other frame.
    clock.now += 1;
    engine->OnLists(Only(FeedList::Ranking, f % 2 ? rows : ListRows{}));
    engine->Tick();
  }
  // Two notices from before, one for each of the ten seconds, and one for the edge: at most 13.
  EXPECT_LE(notifier.notices.size(), 2u + 10000 / 1000 + 1);
  // One list and 20 codes allow 20 pairs of code and rule, however often they enter.
  EXPECT_LE(engine->RepeatEntries(), 20);
}

TEST_F(AlertEngineTest, TheFeedDownOrQuietAndBack) {
  AlertOptions options;
  options.staleAfter = std::chrono::seconds(60);
  Make(options);
  FeedStatus s;
  s.state = FeedState::Connected;
  s.connectedAtMs = clock.now;
  s.lastFrameAtMs = clock.now;
  struct Step {
    const char* name;
    bool trading;
    FeedState state;
    std::chrono::seconds after;
    bool frame;           // a frame came now
    const char* summary;  // the newest notice after the step, or null for none new
  };
  // Quiet time counts only within trading: after the break the last frame is 5401 s old, yet
  // nothing is told until 61 s more have passed. A lost connection differs from a list entry here:
  // if it began outside the sessions and still lasts when trading starts, it is told then.
  const Step steps[] = {
      {"fresh", true, FeedState::Connected, std::chrono::seconds(30), true, nullptr},
      {"quiet 61 s", true, FeedState::Connected, std::chrono::seconds(61), false, "推送停滞"},
      {"still quiet", true, FeedState::Connected, std::chrono::seconds(30), false, nullptr},
      {"a frame", true, FeedState::Connected, std::chrono::seconds(2), true, "推送恢复"},
      {"lost", true, FeedState::Reconnecting, std::chrono::seconds(2), false, "推送中断"},
      {"back", true, FeedState::Connected, std::chrono::seconds(2), true, "推送恢复"},
      {"the lunch break", false, FeedState::Connected, std::chrono::seconds(5400), false, nullptr},
      {"trading again, quiet since before", true, FeedState::Connected, std::chrono::seconds(1), false, nullptr},
      {"quiet 61 s into the session", true, FeedState::Connected, std::chrono::seconds(61), false, "推送停滞"},
      {"back", true, FeedState::Connected, std::chrono::seconds(1), true, "推送恢复"},
      {"lost outside the sessions", false, FeedState::Reconnecting, std::chrono::seconds(10), false, nullptr},
      {"still lost when trading starts", true, FeedState::Reconnecting, std::chrono::seconds(10), false, "推送中断"},
  };
  size_t seen = 0;
  for (const Step& step : steps) {
    // The clock is moved directly, not through Advance, whose Tick would judge the new time by the
    // old feed status, before this step's state and frame are in.
    clock.now += step.after.count() * 1000;
    trading = step.trading;
    s.state = step.state;
    if (step.frame) s.lastFrameAtMs = clock.now;
    engine->OnFeed(s);
    engine->Tick();
    if (step.summary) {
      // Exactly one new notice a step. The steps that expect one are at least a second apart, so
      // the one-a-second limit does not fold them.
      ASSERT_EQ(notifier.notices.size(), seen + 1) << step.name;
      EXPECT_EQ(notifier.notices.back().summary, QString::fromUtf8(step.summary)) << step.name;
      ++seen;
    } else {
      EXPECT_EQ(notifier.notices.size(), seen) << step.name;
    }
  }
}

// What the journal keeps of each kind of alert the engine raises.
TEST_F(AlertEngineTest, EveryAlertBecomesItsJournalEntry) {
  AlertOptions options;
  options.rankingTop = 3;
  Make(options);
  PastLogin();
  engine->OnLists(Only(FeedList::Pick2, Rows({"000001", "600000"})));
  Advance(std::chrono::seconds(2));
  engine->OnLists(Only(FeedList::Ranking, Rows({"000002", "300750"})));
  Advance(std::chrono::seconds(2));
  FeedStatus down;
  down.state = FeedState::Reconnecting;
  // The loss is raised by OnFeed itself; the count below is checked with no Tick after it.
  engine->OnFeed(down);
  // Must stop the test on a mismatch, because the loop below indexes wants by the number of
  // alerts.
  ASSERT_EQ(alerts.size(), 4u);

  struct Want {
    const char* rule;
    const char* code;
    // Not the index a notice carries: Ranking is 4 there and 1004 here. A 0 here means no list,
    // whereas in a notice it is Pick1.
    std::int32_t listId;
    const char16_t* listTitle;
    int rank;
  };
  // In the order the alerts are raised; the two from the one Ranking frame come by rank.
  const Want wants[] = {{"watched", "600000", 1001, u"热点强势抓板", 2},
                        {"ranking_top", "000002", 1004, u"综合Vennor", 1},
                        {"ranking_top", "300750", 1004, u"综合Vennor", 2},
                        {"feed_down", "", 0, u"", 0}};
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    SCOPED_TRACE(wants[i].rule);
    const journal::AlertEntry e = ToJournalEntry(alerts[i]);
    EXPECT_EQ(e.rule, QLatin1String(wants[i].rule));
    EXPECT_EQ(e.code, QLatin1String(wants[i].code));
    EXPECT_EQ(e.listId, wants[i].listId);
    EXPECT_EQ(e.listTitle, QString::fromUtf16(wants[i].listTitle));
    EXPECT_EQ(e.rank, wants[i].rank);
    EXPECT_EQ(e.atMs, alerts[i].atMs);
    EXPECT_EQ(e.summary, alerts[i].summary);
    EXPECT_EQ(e.body, alerts[i].body);
    // An empty code marks the alert about the feed, which has no stock and so neither name nor
    // change.
    EXPECT_EQ(e.name, wants[i].code[0] ? QStringLiteral("名") + e.code : QString());
    EXPECT_EQ(e.change, wants[i].code[0] ? QStringLiteral("1.00%") : QString());
  }
  // Built by hand, since the empty first frames above gave the engine nothing to sum up.
  Alert summary;
  summary.rule = AlertRule::LoginSummary;
  summary.entries = 3;
  EXPECT_EQ(ToJournalEntry(summary).rule, QStringLiteral("login_summary"));
  EXPECT_EQ(ToJournalEntry(summary).listId, 0);
  EXPECT_EQ(AlertRuleName(AlertRule::FeedBack), QStringLiteral("feed_back"));
}

}  // namespace
