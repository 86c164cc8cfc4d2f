// SPDX-License-Identifier: GPL-3.0-or-later
// Teardown under stress: the window is opened, logged in and closed a hundred times, after a
// seeded random delay, in each state a close can meet: idle, running, a fetch hanging, frames
// flooding in, the feed unreachable (message boxes), and always within the snapshot thread's
// 60-second wait. No close may hang or crash; the mean and the slowest close of each state
// are printed.
#include "FaultSupport.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace faults;
using apptest::WaitUntil;

namespace {

enum State { kIdle, kRunning, kFetchHangs, kFlood, kUnreachable, kStateCount };
const char* const kStateNames[kStateCount] = {"idle", "running", "fetch hangs", "frames flood in", "feed unreachable"};

class TeardownStressTest : public LiveWindowFixture {
 protected:
  struct Site {
    std::string address;
    testsupport::ChildProcess feed, quotes;
  };

  void StartSite(Site& site, std::vector<std::string> feedArgs, std::vector<std::string> quoteArgs, bool feed) {
    site.address = testsupport::UniqueLoopbackAddress();
    const std::string tag = site.address;
    if (feed) {
      feedArgs.insert(feedArgs.begin(), {"--address", site.address});
      const std::string log = Path("feed-" + tag + ".log");
      site.feed = testsupport::ChildProcess(testsupport::ToolPath("feed-server"), feedArgs, "/dev/null", log);
      ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadFile(log).find("listening on") != std::string::npos; }, 10s));
    }
    quoteArgs.insert(quoteArgs.begin(), {"--address", site.address, "--port", std::to_string(kQuotePort)});
    site.quotes = testsupport::ChildProcess(testsupport::ToolPath("quote-server"), quoteArgs, "/dev/null",
                                            Path("quote-" + tag + ".log"));
    ASSERT_TRUE(testsupport::WaitForPort(site.address, kQuotePort, 10s));
  }
};

TEST_F(TeardownStressTest, AHundredClosesInEveryStateNoneHangs) {
  Site sites[kStateCount];
  StartSite(sites[kIdle], {}, {}, true);
  StartSite(sites[kRunning], {"--list-interval-ms", "50", "--notice-interval-ms", "200"}, {}, true);
  StartSite(sites[kFetchHangs], {}, {"--slow-seconds", "600", "--fault", "snapshot=slow", "--fault", "limits=slow",
                                     "--fault", "breadth=slow", "--fault", "index=slow"}, true);
  StartSite(sites[kFlood], {"--frames-per-second", "20000", "--notice-interval-ms", "50"}, {}, true);
  StartSite(sites[kUnreachable], {}, {}, false);
  ASSERT_FALSE(HasFatalFailure());

  std::mt19937 rng(1234567);
  std::uniform_int_distribution<int> shortDelay(0, 200), longDelay(0, 1500);
  std::chrono::milliseconds worst[kStateCount] = {};
  int runs[kStateCount] = {};
  long long totalMs = 0;
  for (int i = 0; i < 100; ++i) {
    const State state = static_cast<State>(i % kStateCount);
    // Mostly early closes (the Login's start-up and the first fetches), some late ones.
    const int delayMs = rng() % 3 == 0 ? longDelay(rng) : shortDelay(rng);
    // A hanging snapshot fetch needs a start without the saved names.
    if (state == kFetchHangs) {
      QFile::remove(QStringLiteral("CodeNameMap.txt"));
    } else {
      WriteNames();
    }
    m_address = sites[state].address;
    OpenWindow(true);
    ASSERT_TRUE(m_dlg);
    if (state != kIdle) Login();
    WaitUntil([] { return false; }, std::chrono::milliseconds(delayMs));
    const std::chrono::milliseconds took = Close();
    EXPECT_LT(took, kCloseBound) << "run " << i << " (" << kStateNames[state] << ", after " << delayMs << " ms)";
    worst[state] = std::max(worst[state], took);
    ++runs[state];
    totalMs += took.count();
    for (Site& s : sites) {
      if (s.address != sites[kUnreachable].address) {
        ASSERT_TRUE(s.feed.Running()) << "a feed stand-in died";
      }
      ASSERT_TRUE(s.quotes.Running()) << "a quote stand-in died";
    }
  }
  std::printf("teardown stress: 100 closes, mean %lld ms\n", totalMs / 100);
  for (int s = 0; s < kStateCount; ++s)
    std::printf("  %-17s %2d closes, slowest %lld ms\n", kStateNames[s], runs[s], static_cast<long long>(worst[s].count()));
}

}  // namespace
