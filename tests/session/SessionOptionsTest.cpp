// SPDX-License-Identifier: GPL-3.0-or-later
// A session on the in-memory window with SessionOptions as vennor-cli sets them: only the
// workers asked for run, the hooks see every frame, and a feed ended by its hook leaves
// every stored frame drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <chrono>
#include <stop_token>
#include <thread>

#include "FeedTestSupport.h"
#include "platform/Clock.h"
#include "lists/ListSetup.h"
#include "surface/RecordingWindow.h"
#include "session/Session.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using feedtest::ListFrame;
using feedtest::Record;

struct Fixture {
  explicit Fixture(const std::string& address) {
    settings.Set(QString::fromLatin1(kFeedServerAddress), QString::fromStdString(address));
    settings.Set(QString::fromLatin1(kJournal), QStringLiteral("0"));
    for (FeedList which : kFeedLists) SetUpList(window.List(which), which);
    options.fetchCodeNames = false;
    options.overview = false;
    options.checkSettings = false;
  }
  SessionSurface Surface() {
    return SessionSurface{window, window.Ui(), {window.Lists()[0], window.Lists()[1], window.Lists()[2], window.Lists()[3], window.Lists()[4]}};
  }

  Settings settings;
  RecordingWindow window;
  feedtest::FakeStartup startup;
  SessionOptions options;
};

// Ends `stop` after `after` unless destroyed first: the bound that catches a hang.
std::jthread Deadline(std::stop_source& stop, std::chrono::milliseconds after) {
  return std::jthread([&stop, after](std::stop_token own) {
    if (SystemClock().Sleep(after, own)) stop.request_stop();
  });
}

TEST(SessionOptionsTest, AFeedEndedByItsHookLeavesEveryStoredFrameDrawn) {
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "with the render worker" : "receive worker only");
    const std::string address = testsupport::UniqueLoopbackAddress();
    feedtest::ScriptedServer server(address);
    ASSERT_TRUE(server.Ok());
    server.AddConnection([](feedtest::ServerConn& c) {
      c.Send(ListFrame(1000, {Record("600000", 10.0f)}));
      c.Send(ListFrame(1001, {Record("600001", 11.0f)}));
      c.Send(ListFrame(1000, {Record("600002", 12.0f)}));
      c.Send(ListFrame(1002, {Record("600003", 13.0f)}));  // after the hook's end: never read
    });
    Fixture f(address);
    f.options.renderLists = render;
    std::atomic<int> connects{0}, frames{0};
    std::atomic<unsigned> drawn{0};
    f.options.afterFirstConnect = [&](bool connected) { connects += connected ? 1 : 100; };
    f.options.afterFrame = [&](const FrameOutcome& outcome) {
      if (outcome.action == FrameAction::ListStored) ++frames;
      return frames < 3;
    };
    f.options.afterRender = [&](unsigned lists) { drawn |= lists; };

    const QString setUp = f.window.List(FeedList::Pick1).GetItemText(0, 0);  // what SetUpList shows
    ASSERT_NE(setUp, QStringLiteral("600002"));
    Session session(f.settings, f.Surface(), f.startup, nullptr, SystemSessionClock::Instance(), f.options);
    session.Start();
    std::stop_source stop;
    std::jthread deadline = Deadline(stop, 5s);
    ASSERT_TRUE(session.WaitForWorkersToEnd(stop.get_token()));  // no snapshot or overview worker waits on
    EXPECT_EQ(session.RunningWorkers(), 0);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(frames, 3);
    if (render) {
      EXPECT_EQ(drawn, 0b11u);
      EXPECT_EQ(f.window.List(FeedList::Pick1).GetItemText(0, 0), QStringLiteral("600002"));  // the last frame
      EXPECT_EQ(f.window.List(FeedList::Pick2).GetItemText(0, 0), QStringLiteral("600001"));
    } else {
      EXPECT_EQ(drawn, 0u);
      EXPECT_EQ(f.window.List(FeedList::Pick1).GetItemText(0, 0), setUp);
    }
    EXPECT_EQ(f.window.List(FeedList::Pick3).GetItemText(0, 0), setUp);
    session.Stop();
  }
}

// In step: each frame is drawn by a pass of its own before the next is read, even when the
// frames come back to back.
TEST(SessionOptionsTest, InStepEveryFrameGetsItsOwnRenderPassInOrder) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  feedtest::ScriptedServer server(address);
  ASSERT_TRUE(server.Ok());
  constexpr int kFrames = 40;
  server.AddConnection([](feedtest::ServerConn& c) {
    feedtest::Bytes all;
    for (int i = 0; i < kFrames; ++i) {
      const feedtest::Bytes frame = ListFrame(1000 + i % 5, {Record(std::to_string(600000 + i).c_str(), 10.0f + static_cast<float>(i))});
      all.insert(all.end(), frame.begin(), frame.end());
    }
    c.Send(all);  // one write: the receiver reads them faster than they are drawn
  });
  Fixture f(address);
  f.options.renderInStep = true;
  std::mutex mutex;
  std::vector<std::string> seen;
  int frames = 0;  // receive worker only
  f.options.afterFrame = [&](const FrameOutcome& outcome) {
    if (outcome.action == FrameAction::ListStored) {
      ++frames;
      std::lock_guard lock(mutex);
      seen.push_back("frame " + std::to_string(outcome.listId - kFirstListId));
    }
    return frames < kFrames;
  };
  f.options.afterRender = [&](unsigned drawn) {
    if (drawn == 0) return;
    std::lock_guard lock(mutex);
    seen.push_back("drawn " + std::to_string(drawn));
  };
  Session session(f.settings, f.Surface(), f.startup, nullptr, SystemSessionClock::Instance(), f.options);
  session.Start();
  std::stop_source stop;
  std::jthread deadline = Deadline(stop, 5s);
  ASSERT_TRUE(session.WaitForWorkersToEnd(stop.get_token()));
  session.Stop();
  std::vector<std::string> expected;
  for (int i = 0; i < kFrames; ++i) {
    expected.push_back("frame " + std::to_string(i % 5));
    expected.push_back("drawn " + std::to_string(1u << (i % 5)));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, expected);
}

// A feed that goes on: the wait ends when its stop is requested, and the stop step is prompt.
TEST(SessionOptionsTest, TheWaitForTheWorkersEndsOnItsStop) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  feedtest::ScriptedServer server(address);
  ASSERT_TRUE(server.Ok());
  server.AddConnection([](feedtest::ServerConn& c) { c.Send(ListFrame(1000, {Record("600000", 10.0f)})); });
  Fixture f(address);
  std::atomic<int> frames{0};
  f.options.afterFrame = [&](const FrameOutcome& outcome) {
    frames += outcome.action == FrameAction::ListStored;
    return true;
  };
  Session session(f.settings, f.Surface(), f.startup, nullptr, SystemSessionClock::Instance(), f.options);
  session.Start();
  std::stop_source stop;
  std::jthread deadline = Deadline(stop, 300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.WaitForWorkersToEnd(stop.get_token()));
  EXPECT_EQ(session.RunningWorkers(), 2);  // receive and render
  session.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(session.RunningWorkers(), 0);
  EXPECT_EQ(frames, 1);
}

}  // namespace

namespace {

class RecordingNotifier : public IAlertNotifier {
 public:
  void Notify(const AlertNotice& notice) override {
    std::lock_guard lock(mutex);
    notices.push_back(notice);
  }
  std::vector<AlertNotice> Notices() {
    std::lock_guard lock(mutex);
    return notices;
  }
  std::mutex mutex;
  std::vector<AlertNotice> notices;
};

// Alerts on: the render worker posts what it drew, and a watched code entering a list after
// the first frames gives one notice, however many frames then keep it there.
TEST(SessionOptionsTest, AlertsFollowWhatTheListsDraw) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  feedtest::ScriptedServer server(address);
  ASSERT_TRUE(server.Ok());
  server.AddConnection([](feedtest::ServerConn& c) {
    for (int id = 1000; id <= 1004; ++id) c.Send(ListFrame(id, {Record("000001", 10.0f)}));
    for (int i = 0; i < 11; ++i) c.Send(ListFrame(1000, {Record("000001", 10.0f), Record("600000", 12.0f)}));
  });
  Fixture f(address);
  f.options.renderInStep = true;
  f.options.diagnostics = [](std::string_view) {};  // the ranking rows no frame has filled
  std::atomic<int> frames{0};
  f.options.afterFrame = [&](const FrameOutcome& outcome) {
    if (outcome.action == FrameAction::ListStored) ++frames;
    return frames < 16;
  };
  RecordingNotifier notifier;
  f.options.alerts.on = true;
  f.options.alerts.notifier = &notifier;
  f.options.alerts.watched = [](const QString& code) { return code == QStringLiteral("600000"); };
  // What the journal is handed, and that it comes before the alert's own hook.
  std::mutex entriesMutex;
  std::vector<std::pair<journal::AlertEntry, int>> entries;  // with the onAlert calls before it
  std::atomic<int> onAlerts{0};
  f.options.alerts.journal = [&](const journal::AlertEntry& e) {
    std::lock_guard lock(entriesMutex);
    entries.emplace_back(e, onAlerts.load());
  };
  f.options.alerts.onAlert = [&](const Alert&) { ++onAlerts; };
  Session session(f.settings, f.Surface(), f.startup, nullptr, SystemSessionClock::Instance(), f.options);
  session.Start();
  std::stop_source stop;
  std::jthread deadline = Deadline(stop, 5s);
  ASSERT_TRUE(session.WaitForWorkersToEnd(stop.get_token()));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (notifier.Notices().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(1500ms);  // room for a wrong second notice
  session.Stop();
  const std::vector<AlertNotice> notices = notifier.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, QStringLiteral("600000 -- 进入 趋势累计300选股"));
  EXPECT_EQ(notices[0].list, 0);
  std::lock_guard lock(entriesMutex);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first.rule, QStringLiteral("watched"));
  EXPECT_EQ(entries[0].first.code, QStringLiteral("600000"));
  EXPECT_EQ(entries[0].first.listId, 1000);
  EXPECT_EQ(entries[0].first.summary, notices[0].summary);
  EXPECT_EQ(entries[0].second, 0);
  EXPECT_EQ(onAlerts.load(), 1);
}

}  // namespace
