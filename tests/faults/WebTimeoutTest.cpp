// SPDX-License-Identifier: GPL-3.0-or-later
// Slow status sources waited on for real. One source that hangs holds its own labels only:
// the other two are asked and shown every pass, about 6 s apart; the hanging request ends at
// the 30-second transfer time-out and only then is that source asked again.
#include "FaultSupport.h"

#include <algorithm>
#include <cstdio>

using namespace faults;
using apptest::WaitUntil;

namespace {

class WebTimeoutTest : public LiveWindowFixture {
 protected:
  void StartWithGoodData() {
    WriteNames();
    ServeStreams({DataSet(1)});
    StartQuotes({"--seed", "1"});
    OpenWindow(true);
    Login();
    ASSERT_TRUE(WaitUntil([&] { return Shows(1) && LabelsFilled(); }, 60s));
  }
  int Requests(OverviewSource source) {
    return m_dlg->SessionPart().Current()->Overview().Status().sources[static_cast<std::size_t>(source)].requests;
  }
  std::vector<QString> IndexTexts() {
    std::vector<QString> texts;
    for (int id : kIndexLabels) texts.push_back(Label(id));
    return texts;
  }
};

TEST_F(WebTimeoutTest, AHangingIndexAnswerHoldsOnlyItsOwnLabelsUntilItsTimeOut) {
  StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  const WindowView before = View();
  const int asked = Requests(OverviewSource::IndexQuotes);

  StartQuotes({"--seed", "2", "--slow-seconds", "300", "--fault", "index=slow"});
  auto indexKept = [&] {
    for (int id : kIndexLabels)
      if (Label(id) != before.labels.at(id)) return false;
    return View().lists == before.lists;
  };
  bool kept = true;
  ASSERT_TRUE(WaitUntil([&] {
    kept = kept && indexKept();
    return !kept || Requests(OverviewSource::IndexQuotes) > asked;
  }, 60s));
  const auto hanging = std::chrono::steady_clock::now();
  const int limitsBefore = QuoteRequests("getWdjInfo.jspa");
  // The index request hangs until its time-out; passes go on meanwhile without asking again.
  EXPECT_TRUE(WaitUntil([&] {
    kept = kept && indexKept();
    return !kept || Requests(OverviewSource::IndexQuotes) > asked + 1;
  }, 150s));
  const auto waited = std::chrono::steady_clock::now() - hanging;
  EXPECT_TRUE(kept) << "the index labels changed during the hang";
  // 30 s of time-out; the upper bound only says "not the 300 s hang", with room for a loaded
  // sanitizer run.
  EXPECT_GE(waited, 29s);
  EXPECT_LT(waited, 120s);
  // About one pass every 6 s went on asking the limit statistics, and showed the new market.
  EXPECT_GE(QuoteRequests("getWdjInfo.jspa") - limitsBefore, 3);
  EXPECT_TRUE(WaitUntil([&] { return Label(kLimitLabels[0]) != before.labels.at(kLimitLabels[0]) ||
                                     Label(kLimitLabels[1]) != before.labels.at(kLimitLabels[1]); }, 20s));
  EXPECT_LT(Close(), kCloseBound);
}

// With only the limit-statistics source slow, the index labels change every pass, about 6 s
// apart (passes that each held for the slow answer took 36 s). The intervals are printed.
TEST_F(WebTimeoutTest, WithTheLimitSourceSlowTheIndexLabelsMoveEveryPass) {
  StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  StartQuotes({"--seed", "2", "--slow-seconds", "300", "--fault", "limits=slow"});
  // From the second change on: the first pass to meet the slow source waits its 5 s for it;
  // later passes know it is late and do not.
  std::vector<QString> shown = IndexTexts();
  auto last = std::chrono::steady_clock::now();
  for (int change = 0; change < 2; ++change) {
    ASSERT_TRUE(WaitUntil([&] { return IndexTexts() != shown; }, 30s));
    last = std::chrono::steady_clock::now();
    WaitUntil([] { return false; }, 500ms);  // the rest of the pass's four labels
    shown = IndexTexts();
  }
  std::vector<double> intervals;
  while (intervals.size() < 4) {
    // An index level may repeat, so a pass is seen by any of the four labels moving.
    if (!WaitUntil([&] { return IndexTexts() != shown; }, 30s)) break;
    const auto now = std::chrono::steady_clock::now();
    intervals.push_back(std::chrono::duration<double>(now - last).count());
    last = now;
    WaitUntil([] { return false; }, 500ms);  // the rest of the pass's four labels
    shown = IndexTexts();
  }
  ASSERT_EQ(intervals.size(), 4u);
  std::string figures;
  for (double s : intervals) figures += " " + std::to_string(s).substr(0, 5);
  std::printf("index label intervals with the limit source slow (s):%s\n", figures.c_str());
  RecordProperty("intervals_s", figures);
  // A pass is 6 s of pause and the time its own answers take; a wide bound far below 36 s.
  for (double s : intervals) {
    EXPECT_LT(s, 15.0) << figures;
    EXPECT_GT(s, 4.0) << "the pause is kept: " << figures;
  }
  EXPECT_LT(Close(), kCloseBound) << "a limit request still out";
}

}  // namespace
