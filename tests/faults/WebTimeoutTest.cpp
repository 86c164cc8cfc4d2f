// SPDX-License-Identifier: GPL-3.0-or-later
// The 30-second transfer time-out, waited out for real: an index answer that never comes
// holds one overview pass for the time-out and no longer; the index labels keep their last
// good text all along, and the next pass runs.
#include "FaultSupport.h"

using namespace faults;
using apptest::WaitUntil;

namespace {

class WebTimeoutTest : public LiveWindowFixture {};

TEST_F(WebTimeoutTest, AHangingIndexAnswerEndsAtTheTimeOutAndTheNextPassRuns) {
  WriteNames();
  ServeStreams({DataSet(1)});
  StartQuotes({"--seed", "1"});
  OpenWindow(true);
  Login();
  ASSERT_TRUE(WaitUntil([&] { return Shows(1) && LabelsFilled(); }, 60s));
  const WindowView before = View();

  StartQuotes({"--seed", "2", "--slow-seconds", "300", "--fault", "index=slow"});
  auto indexKept = [&] {
    for (int id : kIndexLabels)
      if (Label(id) != before.labels.at(id)) return false;
    return View().lists == before.lists;
  };
  bool kept = true;
  ASSERT_TRUE(WaitUntil([&] {
    kept = kept && indexKept();
    return !kept || QuoteRequests("getWdjInfo.jspa") >= 1;
  }, 60s));
  const auto firstPass = std::chrono::steady_clock::now();
  // The pass reaches the index fetch and hangs there until the time-out; only then can the
  // next pass (after its 6-second pause) ask for the limit counts again.
  EXPECT_TRUE(WaitUntil([&] {
    kept = kept && indexKept();
    return !kept || QuoteRequests("getWdjInfo.jspa") >= 2;
  }, 150s));
  const auto waited = std::chrono::steady_clock::now() - firstPass;
  EXPECT_TRUE(kept) << "the index labels changed during the hang";
  // 30 s of time-out and the 6 s pause; the bound above only says "not the 300 s hang", with
  // room for a loaded sanitizer run.
  EXPECT_GE(waited, 29s);
  EXPECT_LT(waited, 120s);
  EXPECT_LT(Close(), kCloseBound);
}

}  // namespace
