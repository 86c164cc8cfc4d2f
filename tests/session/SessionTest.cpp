// SPDX-License-Identifier: GPL-3.0-or-later
// The session without a window: its schedule on a clock the test drives, and its end from
// every state it can be in. Real loopback sockets; the window is the in-memory one.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "FeedTestSupport.h"
#include "support/TestSupport.h"
#include "journal/DayQuery.h"
#include "session/Session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int ThreadCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Waits (bounded) for `done`; true when it held in time.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto until = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Every pause of the schedule passes at once and is written down, except that after
// `freeOverviewPauses` overview pauses the next one is held until the stop step, as a real
// one would be. Any other pause (the feed's retry pauses) is held until the stop step too.
class FakeClock : public ISessionClock {
 public:
  explicit FakeClock(int freeOverviewPauses) : m_freeOverviewPauses(freeOverviewPauses) {}

  std::int64_t NowMs() override {
    std::lock_guard lock(m_mutex);
    return m_nowMs;
  }
  std::int64_t SteadyMs() override { return NowMs(); }
  bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override {
    std::unique_lock lock(m_mutex);
    if (pause != Session::kStartSpacing && pause != Session::kSnapshotDelay && pause != Session::kOverviewPause) {
      m_changed.wait(lock, stop, [] { return false; });
      return false;
    }
    ++m_pauses[pause.count()];
    m_nowMs += pause.count();
    if (pause == Session::kOverviewPause && ++m_overviewPauses > m_freeOverviewPauses) {
      m_holding = true;
      m_changed.notify_all();
      m_changed.wait(lock, stop, [] { return false; });
      return false;
    }
    return !stop.stop_requested();
  }
  // The alert worker's waits for what the render worker posts are the system's.
  bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit,
               std::stop_token stop, const std::function<bool()>& done) override {
    return SystemClock().WaitFor(cv, lock, limit, std::move(stop), done);
  }

  std::map<long long, int> Pauses() {
    std::lock_guard lock(m_mutex);
    return m_pauses;
  }
  bool WaitHolding() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [this] { return m_holding; });
  }

 private:
  const int m_freeOverviewPauses;
  std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::map<long long, int> m_pauses;
  std::int64_t m_nowMs = 1'700'000'000'000;
  int m_overviewPauses = 0;
  bool m_holding = false;
};

// What the session told its view. Any thread.
class EventLog : public ISessionEvents {
 public:
  void ConnectFailed(const QString&) override { ++failed; }
  void OutageEnded() override { ++ended; }
  std::atomic<int> failed{0};
  std::atomic<int> ended{0};
};

class SessionTest : public ::testing::Test {
 public:  // the cases below arrange their state through the fixture
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_cwd = QDir::currentPath();
    QDir::setCurrent(m_dir.path());  // CodeNameMap.txt is looked for, and written, here
    m_settings.Set(kJournal, QStringLiteral("0"));
  }
  void TearDown() override { QDir::setCurrent(m_cwd); }

  std::unique_ptr<Session> Make(ISessionEvents* events = nullptr, ISessionClock& clock = SystemSessionClock::Instance()) {
    return std::make_unique<Session>(m_settings, SessionSurface{m_window, m_window.Ui(), ListArray()}, m_startup, events,
                                     clock);
  }
  std::array<IListCtrl*, kFeedListCount> ListArray() {
    std::array<IListCtrl*, kFeedListCount> lists{};
    for (int i = 0; i < kFeedListCount; ++i) lists[static_cast<std::size_t>(i)] = m_window.Lists()[i];
    return lists;
  }

  QTemporaryDir m_dir;
  QString m_cwd;
  const std::string m_address = testsupport::UniqueLoopbackAddress();
  Settings m_settings;
  RecordingWindow m_window;
  feedtest::FakeStartup m_startup;
};

TEST_F(SessionTest, TheScheduleRunsOnTheClockItIsGiven) {
  // Nothing listens on the feed address; every web host refuses at once.
  m_settings.Set(kFeedServerAddress, QString::fromStdString(m_address));
  const QString refusing = QStringLiteral("127.0.0.1:1");
  for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost}) m_settings.Set(key, refusing);
  m_settings.Set(kIndexQuoteToken, QStringLiteral("0123456789abcdef0123456789abcdef"));
  constexpr int kFreePauses = 40;  // four minutes of overview passes
  FakeClock clock(kFreePauses);
  auto session = Make(nullptr, clock);
  session->Start();
  ASSERT_TRUE(clock.WaitHolding());

  std::map<long long, int> expected{{Session::kStartSpacing.count(), 3},
                                    {Session::kSnapshotDelay.count(), 1},
                                    {Session::kOverviewPause.count(), kFreePauses + 1}};
  // The snapshot worker's one pause may still be on its way in.
  ASSERT_TRUE(WaitFor([&] { return clock.Pauses() == expected; })) << "pauses differ";
  const OverviewStatus status = session->Overview().Status();
  EXPECT_EQ(status.passes, kFreePauses + 1);  // one pass before the first pause, one after each
  for (const auto& source : status.sources) EXPECT_EQ(source.failedPasses, kFreePauses + 1);
  // The snapshot worker ends after its one refresh; the other three run until the stop step.
  EXPECT_TRUE(WaitFor([&] { return session->RunningWorkers() == Session::kWorkerCount - 1; }));
}

// The feed's times come from the session's clock, so that a view comparing them with that
// clock (the strip's quiet, the alerts') compares times of one clock.
TEST_F(SessionTest, TheFeedIsTimedByTheSessionsClock) {
  feedtest::ScriptedServer server(m_address);
  ASSERT_TRUE(server.Ok());
  const feedtest::Bytes frame = feedtest::ListFrame(1004, feedtest::Records(20));
  server.AddConnection([frame](feedtest::ServerConn& c) { c.Send(frame); });
  m_settings.Set(kFeedServerAddress, QString::fromStdString(m_address));
  FakeClock clock(1);
  const std::int64_t start = clock.NowMs();
  auto session = Make(nullptr, clock);
  session->Start();
  ASSERT_TRUE(WaitFor([&] { return session->Feed().Status().lastFrameAtMs > 0; }));
  const FeedStatus status = session->Feed().Status();
  const std::int64_t end = clock.NowMs();
  EXPECT_GE(status.connectedAtMs, start);
  EXPECT_LE(status.connectedAtMs, status.lastFrameAtMs);
  EXPECT_LE(status.lastFrameAtMs, end) << "the real clock reads " << QDateTime::currentMSecsSinceEpoch();
}

// The session ends within a second whatever it is doing, and leaves no thread behind.
TEST_F(SessionTest, DestroyedInAnyStateItEndsPromptlyAndLeavesNoThread) {
  struct Case {
    const char* name;
    // Arranges the state (servers live until the case ends) and says when it has been reached.
    std::function<std::function<bool(Session&)>(SessionTest&, std::vector<std::shared_ptr<void>>&)> arrange;
    bool start = true;
  };
  EventLog events;
  const std::vector<Case> cases = {
      {"never started",
       [](SessionTest&, auto&) { return [](Session&) { return true; }; },
       false},
      {"connecting to a listener that never accepts",
       [](SessionTest& t, auto& keep) {
         auto stuck = std::make_shared<feedtest::StuckListener>(t.m_address);
         keep.push_back(stuck);
         return [stuck](Session& s) { return !stuck->Pending() || s.Feed().Status().state == FeedState::Connecting; };
       }},
      {"in the middle of a frame",
       [](SessionTest& t, auto& keep) {
         auto server = std::make_shared<feedtest::ScriptedServer>(t.m_address);
         const feedtest::Bytes frame = feedtest::ListFrame(1004, feedtest::Records(20));
         server->AddConnection([frame](feedtest::ServerConn& c) {
           c.Send(feedtest::Bytes(frame.begin(), frame.begin() + static_cast<long>(frame.size() / 2)));
         });
         keep.push_back(server);
         return [server](Session& s) { return server->WaitScripts(1, 1ms) && s.Feed().Status().state == FeedState::Connected; };
       }},
      {"an outage told to the view and not over",
       [&events](SessionTest&, auto&) {
         return [&events](Session&) { return events.failed.load() > 0; };
       }},
      {"the name snapshot hanging on a server that never answers",
       [](SessionTest& t, auto& keep) {
         // The quote stand-in holds its snapshot answer back for half a minute.
         auto quotes = std::make_shared<testsupport::ChildProcess>(
             testsupport::ToolPath("quote-server"),
             std::vector<std::string>{"--address", t.m_address, "--port", "18080", "--fault", "snapshot=slow"});
         EXPECT_TRUE(testsupport::WaitForPort(t.m_address, 18080, 10s));
         keep.push_back(quotes);
         auto server = std::make_shared<feedtest::ScriptedServer>(t.m_address);
         keep.push_back(server);
         t.m_settings.Set(kSnapshotHost, QString::fromStdString(t.m_address + ":18080"));
         t.m_settings.Set(kSnapshotTokenFactor, QStringLiteral("3"));
         t.m_settings.Set(kSnapshotGDivisor, QStringLiteral("7"));
         // Connected, and then the receive worker fetches the names: there is no CodeNameMap.txt.
         return [server](Session& s) { return server->Accepted() > 0 && s.Feed().Status().state == FeedState::Connected; };
       }},
      {"the three status-bar answers out and held back",
       [](SessionTest& t, auto& keep) {
         auto quotes = std::make_shared<testsupport::ChildProcess>(
             testsupport::ToolPath("quote-server"),
             std::vector<std::string>{"--address", t.m_address, "--port", "18080", "--fault", "limits=slow", "--fault",
                                      "breadth=slow", "--fault", "index=slow"});
         EXPECT_TRUE(testsupport::WaitForPort(t.m_address, 18080, 10s));
         keep.push_back(quotes);
         const QString host = QString::fromStdString(t.m_address + ":18080");
         for (const char* key : {kLimitStatsHost, kBreadthHost, kIndexQuoteHost}) t.m_settings.Set(key, host);
         t.m_settings.Set(kIndexQuoteToken, QStringLiteral("0123456789abcdef0123456789abcdef"));
         // Every source asked: the pass waits on the three answers.
         return [](Session& s) {
           const OverviewStatus status = s.Overview().Status();
           return std::all_of(status.sources.begin(), status.sources.end(), [](const auto& src) { return src.requests > 0; });
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_settings = Settings{};
    m_settings.Set(kJournal, QStringLiteral("0"));
    m_settings.Set(kFeedServerAddress, QString::fromStdString(m_address));
    std::vector<std::shared_ptr<void>> keep;
    const auto reached = c.arrange(*this, keep);
    const int threadsBefore = ThreadCount();  // the servers' own threads included
    auto session = Make(&events);
    if (c.start) session->Start();
    ASSERT_TRUE(WaitFor([&] { return reached(*session); })) << "state not reached";
    std::this_thread::sleep_for(100ms);  // let the workers settle into their waits
    const auto t0 = Clock::now();
    session.reset();
    EXPECT_LT(Clock::now() - t0, 1s);
    // A helper thread of a transfer may take a moment to be reaped by the system.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }, 5s))
        << ThreadCount() << " threads, " << threadsBefore << " before";
  }
}

// A run goes into the journal with its own events: the Login with the feed's address, the
// connect, the frames, the outage when the feed goes away, each overview pass, and the close.
TEST_F(SessionTest, TheRunsEventsAndPassesGoIntoTheJournal) {
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
  m_settings = Settings{};
  m_settings.Set(kFeedServerAddress, QString::fromStdString(m_address));
  const QString refusing = QStringLiteral("127.0.0.1:1");
  for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost}) m_settings.Set(key, refusing);
  m_settings.Set(kIndexQuoteToken, QStringLiteral("0123456789abcdef0123456789abcdef"));
  feedtest::ScriptedServer server(m_address);
  ASSERT_TRUE(server.Ok());
  const feedtest::Bytes frame = feedtest::ListFrame(1004, feedtest::Records(20));
  server.AddConnection([&server, frame](feedtest::ServerConn& c) {
    c.Send(frame);
    server.CloseListener();  // the feed goes away: the next connect is refused
    c.Close();
  });
  EventLog events;
  const std::int64_t started = QDateTime::currentMSecsSinceEpoch();
  {
    auto session = Make(&events);
    session->Start();
    // Login, the connect, the frame, the outage and the first pass written.
    ASSERT_TRUE(session->FrameJournal());
    ASSERT_TRUE(WaitFor([&] { return events.failed.load() > 0 && session->FrameJournal()->Status().written >= 5; }, 30s));
  }
  QString error;
  auto reader = journal::JournalReader::Open(journal::DefaultJournalPath(), &error);
  if (oldData.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", oldData);
  ASSERT_TRUE(reader) << error.toStdString();
  const QString day = journal::DayOf(started);
  std::vector<journal::EventEntry> got;
  ASSERT_TRUE(journal::ReadEvents(*reader, day, &got, &error)) << error.toStdString();
  std::vector<journal::SessionEvent> kinds;
  for (const auto& e : got) kinds.push_back(e.event);
  using E = journal::SessionEvent;
  EXPECT_EQ(kinds, (std::vector<E>{E::Login, E::Connected, E::OutageStart, E::WindowClosed}));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].detail, QString::fromStdString(m_address));
  journal::MarketDay market;
  ASSERT_TRUE(journal::ReadMarketDay(*reader, day, &market, &error)) << error.toStdString();
  EXPECT_FALSE(market.passes.empty());
  ASSERT_EQ(market.gaps.size(), 1u);
  EXPECT_EQ(market.gaps[0].why, journal::Gap::Why::FeedDown);
  std::vector<journal::StoredFrame> frames;
  ASSERT_TRUE(reader->ReadDayAfter(day, 0, 100, &frames, &error)) << error.toStdString();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].listId, 1004);
}

}  // namespace
