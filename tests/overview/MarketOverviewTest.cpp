// SPDX-License-Identifier: GPL-3.0-or-later
// One overview pass against a scripted HTTP server on loopback.
#include "overview/MarketOverview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/ControlMap.h"
#include "overview/LabelColors.h"
#include "surface/RecordingWindow.h"
#include "overview/OverviewServer.h"
#include "res/resource.h"
#include "support/TestSupport.h"
#include "web/Fetch.h"

using namespace overviewtest;

namespace {

constexpr int kAllLabels[] = {IDC_SH_INDEX,      IDC_SZ_INDEX,      IDC_SME_INDEX,
                              IDC_GEM_INDEX,     IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT,
                              IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT, IDC_UNCHANGED_COUNT};
constexpr int kIndexLabelIds[] = {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX};
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The window in memory, with the status bar's writes keyed by the labels' control ids and
// what the colour rule would have seen at each write: for the index labels the change value,
// for every label whether its source was marked stale.
class RecordingDialog : public RecordingWindow {
 public:
  void SetLabelText(StatusLabel label, const QString& text) override {
    RecordingWindow::SetLabelText(label, text);
    const int id = ControlIdOf(label);
    texts[id] = text.toStdString();
    writes.push_back(id);
    if (!overview) return;
    for (int k = 0; k < 4; ++k)
      if (label == ::kIndexStatusLabels[k]) changeAtWrite[id] = overview->IndexChange()[k].load();
    staleAtWrite[id] = (overview->StaleSources() & SourceBit(SourceOf(label))) != 0;
  }
  void SetNoticeText(const QString&) override { ADD_FAILURE() << "not a status bar operation"; }
  void AppendNoticeText(const QString&) override { ADD_FAILURE() << "not a status bar operation"; }
  void ScrollNoticeToBottom() override { ADD_FAILURE() << "not a status bar operation"; }
  void MessageBox(const QString&) override { ADD_FAILURE() << "a pass reports nothing"; }

  std::map<int, std::string> texts;
  std::vector<int> writes;
  std::map<int, float> changeAtWrite;
  std::map<int, bool> staleAtWrite;
  const MarketOverview* overview = nullptr;
};

bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

const std::map<int, std::string> kGoodLimitLabels = {{IDC_LIMITUP_COUNT, "45"}, {IDC_LIMITDOWN_COUNT, "7"}};
const std::map<int, std::string> kGoodBreadthLabels = {
    {IDC_UNCHANGED_COUNT, "130"}, {IDC_ADVANCE_COUNT, "1300"}, {IDC_DECLINE_COUNT, "1100"}};
const std::map<int, std::string> kGoodIndexLabels = {{IDC_SH_INDEX, "3154.32 ↑0.40%"},
                                                     {IDC_SZ_INDEX, "10123.40 ↓-0.20%"},
                                                     {IDC_SME_INDEX, "6543.21 ↑0.05%"},
                                                     {IDC_GEM_INDEX, "2012.00 ↓-0.09%"}};
constexpr float kGoodChanges[4] = {12.50f, -20.10f, 3.25f, -1.75f};
// The labels of each step in the order the step writes them.
const std::vector<std::vector<int>> kStepLabels = {
    {IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT},
    {IDC_UNCHANGED_COUNT, IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT},
    {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX}};

class MarketOverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFetch();
    ASSERT_TRUE(server.Ok());
    ServeGood();
    dialog.overview = &overview;
  }
  void ServeGood() {
    server.SetBody(kLimitPath, kGoodLimit);
    server.SetBody(kBreadthPath, kGoodBreadth);
    server.SetBody(kIndexPath, IndexAnswer(kGoodRecords));
  }
  QString Host() const { return QString::fromStdString(server.Host()); }

  OverviewServer server{testsupport::UniqueLoopbackAddress()};
  RecordingDialog dialog;
  MarketOverview overview{dialog, Host(), Host(), Host(), QString::fromStdString(kToken)};
};

TEST_F(MarketOverviewTest, GoodPassWritesEveryLabelInOrderAndStoresChangesFirst) {
  overview.UpdateMarketOverview();

  // The answers come in in any order; each step writes its labels in its own order.
  EXPECT_EQ(dialog.writes.size(), 9u);
  for (const std::vector<int>& step : kStepLabels) {
    std::vector<int> written;
    for (int id : dialog.writes)
      if (std::find(step.begin(), step.end(), id) != step.end()) written.push_back(id);
    EXPECT_EQ(written, step);
  }
  for (const auto* labels : {&kGoodLimitLabels, &kGoodBreadthLabels, &kGoodIndexLabels})
    for (const auto& [id, text] : *labels) EXPECT_EQ(dialog.texts[id], text) << id;
  // What the pass wrote, kept for the journal's pass.
  const auto kept = overview.LabelTexts();
  for (int l = 0; l < kStatusLabelCount; ++l)
    EXPECT_EQ(kept[static_cast<std::size_t>(l)].toStdString(), dialog.texts[ControlIdOf(static_cast<StatusLabel>(l))]) << l;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(overview.IndexChange()[k].load(), kGoodChanges[k]) << k;
    // The colour rule already sees the new value when the new text arrives.
    EXPECT_EQ(dialog.changeAtWrite[kIndexLabelIds[k]], kGoodChanges[k]) << k;
  }
  EXPECT_EQ(overview.LimitUpCount(), 45);
  EXPECT_EQ(overview.LimitDownCount(), 7);
  EXPECT_EQ(overview.AdvanceCount(), 1300);
  EXPECT_EQ(overview.DeclineCount(), 1100);
  EXPECT_EQ(overview.UnchangedCount(), 130);
  EXPECT_EQ(LabelTextColor(IDC_SH_INDEX, overview.IndexChange()), RGB(255, 0, 0));
  EXPECT_EQ(LabelTextColor(IDC_SZ_INDEX, overview.IndexChange()), RGB(0, 205, 0));
}

TEST_F(MarketOverviewTest, RequestsCarryOneStampPerPassAndTheExactQueries) {
  overview.UpdateMarketOverview();
  overview.UpdateMarketOverview();

  const std::vector<std::string> targets = server.Targets();
  ASSERT_EQ(targets.size(), 6u);
  const std::string limit = std::string(kLimitPath) + "?vname=wdjData&_=";
  const std::string breadth = std::string(kBreadthPath) + "?callback=time_123&[object%20Object]";
  const std::string indexQuery = std::string(kIndexPath) +
                                 "?type=CT&cmd=0000011,3990012,3990052,3990062&sty=FCOIATA&sortType=(Code)"
                                 "&sortRule=1&page=1&pageSize=12"
                                 "&js=var%20bULcZHor={rank:[(x)],pages:(pc),total:(tot)}&token=" +
                                 kToken + "&jsName=quote_123&_g=7.003012547470692&_=";
  // The three requests of a pass go out at once, so they arrive in any order.
  auto find = [&](int pass, const std::string& prefix) {
    for (int i = 3 * pass; i < 3 * pass + 3; ++i)
      if (targets[i].rfind(prefix, 0) == 0) return targets[i];
    return std::string();
  };
  for (int pass = 0; pass < 2; ++pass) {
    const std::string first = find(pass, limit);
    ASSERT_FALSE(first.empty()) << pass;
    const std::string stamp = first.substr(limit.size());
    EXPECT_GE(stamp.size(), 13u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_EQ(find(pass, breadth), breadth);
    EXPECT_EQ(find(pass, indexQuery), indexQuery + stamp);
  }
}

// A pass after a good one, with some answers changed. Labels that the pass leaves alone
// must keep whatever they showed before, so the test marks every label first.
struct Row {
  const char* name;
  std::optional<std::string> limit, breadth, index;  // nullopt: the good answer again
  std::map<int, std::string> labels;                 // expected texts beyond the defaults
  std::map<int, float> changes;                      // change values that differ from the first pass
  std::map<int, COLORREF> colors;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kKept = "(kept)";
const std::string kNested(1'000'000, '[');
const std::string kNestedClosed = kNested + std::string(1'000'000, ']');
const std::map<int, std::string> kZeroBreadth = {
    {IDC_UNCHANGED_COUNT, "0"}, {IDC_ADVANCE_COUNT, "0"}, {IDC_DECLINE_COUNT, "0"}};

std::map<int, std::string> Merge(std::map<int, std::string> a, const std::map<int, std::string>& b) {
  for (const auto& [k, v] : b) a[k] = v;
  return a;
}

std::string Record(const std::string& head, const std::string& level, const std::string& change,
                   const std::string& pct) {
  return head + "," + level + "," + change + "," + pct + ",-,-,-,-,2024-05-10";
}

const std::vector<Row> kRows = {
    // No answer, or one that is not JSON, is no count: the breadth labels keep their text.
    {"EmptyAnswers", "", "", "", {}, {}, {}},
    {"NotJson", "var wdjData=<html>busy</html>", "time_123(busy);", "busy", {}, {}, {}},
    {"RootNotAnObject", R"(var wdjData=["data"])", "time_123([1,2]);", std::nullopt, kZeroBreadth, {}, {}},
    {"DataMissing", R"(var wdjData={"marketVO":{"limitUpNum":1,"limitDownNum":2},"time":"15:00"};)",
     std::nullopt, std::nullopt, {}, {}, {}},
    {"DataNotAnObject", R"(var wdjData={"data":"none","time":"15:00"};)", std::nullopt, std::nullopt, {}, {}, {}},
    {"MarketVOMissing", R"(var wdjData={"data":{"limitUpNum":1,"limitDownNum":2,"d":"x"},"time":"15:00"};)",
     std::nullopt, std::nullopt, {}, {}, {}},
    {"MarketVONotAnObject", R"(var wdjData={"data":{"marketVO":[45,7]},"time":"15:00"};)", std::nullopt,
     std::nullopt, {}, {}, {}},
    {"LimitUpMissing", R"(var wdjData={"data":{"marketVO":{"limitDownNum":7,"d":"x"}},"time":"15:00"};)",
     std::nullopt, std::nullopt, {{IDC_LIMITUP_COUNT, "0"}, {IDC_LIMITDOWN_COUNT, "7"}}, {}, {}},
    // A number after the last member keeps the ";" and the text is no longer JSON.
    {"LimitObjectEndsInNumber", R"(var wdjData={"data":{"marketVO":{"limitUpNum":46,"limitDownNum":8}},"n":2};)",
     std::nullopt, std::nullopt, {}, {}, {}},
    {"CountsThatAreNotIntegers",
     R"(var wdjData={"data":{"marketVO":{"limitUpNum":4.5,"limitDownNum":"7","d":"x"}},"time":"15:00"};)",
     R"(time_123({"HSRANK_COUNT_SHA":{"up":3000000000,"down":"200","equal":null},"HSRANK_COUNT_SZA":{"up":1000,"down":900.0,"equal":true}});)",
     std::nullopt,
     {{IDC_LIMITUP_COUNT, "0"}, {IDC_LIMITDOWN_COUNT, "0"}, {IDC_UNCHANGED_COUNT, "0"}, {IDC_ADVANCE_COUNT, "1000"},
      {IDC_DECLINE_COUNT, "0"}},
     {}, {}},
    {"BreadthSumBeyondInt32Wraps",
     std::nullopt,
     R"(time_123({"HSRANK_COUNT_SHA":{"up":2147483647,"down":-5,"equal":0},"HSRANK_COUNT_SZA":{"up":1,"down":2,"equal":0}});)",
     std::nullopt, {{IDC_UNCHANGED_COUNT, "0"}, {IDC_ADVANCE_COUNT, "-2147483648"}, {IDC_DECLINE_COUNT, "-3"}}, {}, {}},
    {"BreadthShanghaiOnly", std::nullopt, R"(time_123({"HSRANK_COUNT_SHA":{"up":300,"down":200,"equal":50}});)",
     std::nullopt, {{IDC_UNCHANGED_COUNT, "50"}, {IDC_ADVANCE_COUNT, "300"}, {IDC_DECLINE_COUNT, "200"}}, {}, {}},
    {"BreadthNeitherMarket", std::nullopt, R"(time_123({"HSRANK_COUNT_SHB":{"up":300}});)", std::nullopt,
     kZeroBreadth, {}, {}},
    {"BreadthMarketNotAnObject", std::nullopt,
     R"(time_123({"HSRANK_COUNT_SHA":[300,200,50],"HSRANK_COUNT_SZA":{"up":1000,"down":900,"equal":80}});)",
     std::nullopt, {{IDC_UNCHANGED_COUNT, "80"}, {IDC_ADVANCE_COUNT, "1000"}, {IDC_DECLINE_COUNT, "900"}}, {}, {}},
    {"TwoIndexRecords", std::nullopt, std::nullopt,
     IndexAnswer({Record("1,000001,上证指数", "3200.00", "45.68", "1.45%"),
                  Record("2,399001,深证成指", "10000.00", "-123.40", "-1.22%")}),
     {{IDC_SH_INDEX, "3200.00 ↑1.45%"}, {IDC_SZ_INDEX, "10000.00 ↓-1.22%"}},
     {{0, 45.68f}, {1, -123.40f}}, {}},
    {"FiveIndexRecords", std::nullopt, std::nullopt,
     IndexAnswer({Record("1,000001,上证指数", "3100.00", "-54.32", "-1.72%"),
                  Record("2,399001,深证成指", "10200.00", "76.60", "0.76%"),
                  Record("2,399005,中小板指", "6500.00", "-43.21", "-0.66%"),
                  Record("2,399006,创业板指", "2020.00", "8.00", "0.40%"),
                  Record("2,399300,沪深300", "3800.00", "-1.00", "-0.03%")}),
     {{IDC_SH_INDEX, "3100.00 ↓-1.72%"}, {IDC_SZ_INDEX, "10200.00 ↑0.76%"}, {IDC_SME_INDEX, "6500.00 ↓-0.66%"},
      {IDC_GEM_INDEX, "2020.00 ↑0.40%"}},
     {{0, -54.32f}, {1, 76.60f}, {2, -43.21f}, {3, 8.00f}}, {}},
    // A short record still takes its place among the first four, so the fifth is not used.
    {"ShortIndexRecordPassedOver", std::nullopt, std::nullopt,
     IndexAnswer({"1,-,-,-,-", Record("2,399001,深证成指", "10200.00", "76.60", "0.76%"),
                  Record("2,399005,中小板指", "6500.00", "-43.21", "-0.66%"),
                  Record("2,399006,创业板指", "2020.00", "8.00", "0.40%"),
                  Record("2,399300,沪深300", "3800.00", "-1.00", "-0.03%")}),
     {{IDC_SZ_INDEX, "10200.00 ↑0.76%"}, {IDC_SME_INDEX, "6500.00 ↓-0.66%"}, {IDC_GEM_INDEX, "2020.00 ↑0.40%"}},
     {{1, 76.60f}, {2, -43.21f}, {3, 8.00f}}, {}},
    // An empty field drops out, so fields 3 to 5 come from further right.
    {"EmptyFieldShiftsLaterFields", std::nullopt, std::nullopt,
     IndexAnswer({"1,,上证指数,3160.00,5.50,0.17%,-,-,-,-", kGoodRecords[1], kGoodRecords[2], kGoodRecords[3]}),
     {{IDC_SH_INDEX, "5.50 ↑-"}, {IDC_SZ_INDEX, "10123.40 ↓-0.20%"}, {IDC_SME_INDEX, "6543.21 ↑0.05%"},
      {IDC_GEM_INDEX, "2012.00 ↓-0.09%"}},
     {{0, 0.17f}}, {}},
    {"RecordsWithoutMarkerIgnored", std::nullopt, std::nullopt,
     IndexAnswer({"1,000001,上证指数,3200.00,45.68,1.45%", "2,399001,深证成指,10000.00,-123.40,-1.22%,-,-,-"}),
     {}, {}, {}},
    {"ZeroChangeGetsUpArrowAndZeroColour", std::nullopt, std::nullopt,
     IndexAnswer({Record("1,000001,上证指数", "3154.32", "0.00", "0.00%"),
                  Record("2,399001,深证成指", "10123.40", "-0", "0.00%"), kGoodRecords[2], kGoodRecords[3]}),
     {{IDC_SH_INDEX, "3154.32 ↑0.00%"}, {IDC_SZ_INDEX, "10123.40 ↑0.00%"}, {IDC_SME_INDEX, "6543.21 ↑0.05%"},
      {IDC_GEM_INDEX, "2012.00 ↓-0.09%"}},
     {{0, 0.0f}, {1, -0.0f}},
     {{IDC_SH_INDEX, RGB(0, 0, 255)}, {IDC_SZ_INDEX, RGB(0, 0, 255)}}},
    {"ChangesThatAreNotOrdinaryNumbers", std::nullopt, std::nullopt,
     IndexAnswer({Record("1,000001,上证指数", "3154.32", "nan", "0.40%"),
                  Record("2,399001,深证成指", "10123.40", "abc", "-0.20%"),
                  Record("2,399005,中小板指", "6543.21", "1e300", "0.05%"),
                  Record("2,399006,创业板指", "2012.00", " -1e300", "-0.09%")}),
     {{IDC_SH_INDEX, "3154.32 ↓0.40%"}, {IDC_SZ_INDEX, "10123.40 ↑-0.20%"}, {IDC_SME_INDEX, "6543.21 ↑0.05%"},
      {IDC_GEM_INDEX, "2012.00 ↓-0.09%"}},
     {{0, NAN}, {1, 0.0f}, {2, INFINITY}, {3, -INFINITY}},
     {{IDC_SH_INDEX, RGB(0, 0, 255)}, {IDC_SZ_INDEX, RGB(0, 0, 255)}, {IDC_SME_INDEX, RGB(255, 0, 0)},
      {IDC_GEM_INDEX, RGB(0, 205, 0)}}},
    // A million levels would overflow the stack of a recursive parser.
    {"DeeplyNestedUnclosed", "var wdjData=" + kNested, "time_123(" + kNested + ");", kNested, {}, {}, {}},
    {"DeeplyNestedClosed", "var wdjData=" + kNestedClosed, "time_123(" + kNestedClosed + ");", kNestedClosed,
     {}, {}, {}},
};

class MarketOverviewRows : public MarketOverviewTest, public ::testing::WithParamInterface<Row> {};

TEST_P(MarketOverviewRows, SecondPass) {
  const Row& row = GetParam();
  overview.UpdateMarketOverview();
  ASSERT_EQ(dialog.writes.size(), 9u);
  for (int id : kAllLabels) dialog.texts[id] = kKept;

  if (row.limit) server.SetBody(kLimitPath, *row.limit);
  if (row.breadth) server.SetBody(kBreadthPath, *row.breadth);
  if (row.index) server.SetBody(kIndexPath, *row.index);
  overview.UpdateMarketOverview();

  std::map<int, std::string> expected;
  for (int id : kAllLabels) expected[id] = kKept;
  if (!row.limit) expected = Merge(expected, kGoodLimitLabels);
  if (!row.breadth) expected = Merge(expected, kGoodBreadthLabels);
  if (!row.index) expected = Merge(expected, kGoodIndexLabels);
  expected = Merge(expected, row.labels);
  for (int id : kAllLabels) EXPECT_EQ(dialog.texts[id], expected[id]) << "label " << id;

  for (int k = 0; k < 4; ++k) {
    const float want = row.changes.count(k) ? row.changes.at(k) : kGoodChanges[k];
    const float got = overview.IndexChange()[k].load();
    EXPECT_TRUE(SameFloat(got, want)) << "change " << k << ": " << got << " want " << want;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << "change " << k;
  }
  for (const auto& [id, color] : row.colors) EXPECT_EQ(LabelTextColor(id, overview.IndexChange()), color) << id;
}

INSTANTIATE_TEST_SUITE_P(Answers, MarketOverviewRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(MarketOverviewTest, UnreachableServerKeepsEveryLabel) {
  overview.UpdateMarketOverview();
  for (int id : kAllLabels) dialog.texts[id] = kKept;
  server.Stop();

  overview.UpdateMarketOverview();

  for (int id : kAllLabels) EXPECT_EQ(dialog.texts[id], kKept) << id;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(overview.IndexChange()[k].load(), kGoodChanges[k]);

  // Each source counts its failed passes and says why; a good pass clears it.
  const OverviewStatus status = overview.Status();
  for (const OverviewStatus::Source& source : status.sources) {
    EXPECT_EQ(source.failedPasses, 1);
    EXPECT_EQ(source.problem, QStringLiteral("无法连接"));
    EXPECT_GT(source.lastOkAtMs, 0) << "the first pass was good";
  }
  EXPECT_EQ(status.passes, 2);
}

TEST_F(MarketOverviewTest, SourcesSayWhatWentWrong) {
  overview.UpdateMarketOverview();
  for (const OverviewStatus::Source& source : overview.Status().sources) {
    EXPECT_EQ(source.failedPasses, 0);
    EXPECT_TRUE(source.problem.isEmpty()) << source.problem.toStdString();
  }
  RecordingDialog other;
  MarketOverview unusable(other, Host() + "/x", QString(), Host(), QString::fromStdString(kToken));
  unusable.ApplyIndexQuotes(QString());  // only the pass records: nothing yet
  EXPECT_EQ(unusable.Status().passes, 0);
  unusable.UpdateMarketOverview();
  const OverviewStatus status = unusable.Status();
  EXPECT_EQ(status.sources[0].problem, QStringLiteral("主机设置无效"));
  EXPECT_EQ(status.sources[1].problem, QStringLiteral("主机设置无效"));
  EXPECT_TRUE(status.sources[2].problem.isEmpty());
  // A source that can never answer shows "--" from the first pass, not its placeholders.
  for (StatusLabel label : {StatusLabel::LimitUp, StatusLabel::LimitDown, StatusLabel::Advance, StatusLabel::Decline,
                            StatusLabel::Unchanged})
    EXPECT_EQ(other.LabelText(label), QStringLiteral("--")) << ControlIdOf(label);
  EXPECT_EQ(other.LabelText(StatusLabel::ShIndex), QString::fromStdString(kGoodIndexLabels.at(IDC_SH_INDEX)));
}

TEST_F(MarketOverviewTest, SettingsCannotReshapeTheRequest) {
  // A token with query syntax in it stays one value; a host with a path in it is not used.
  RecordingDialog other;
  MarketOverview odd(other, Host() + "/evil?x=", Host(), Host(), QStringLiteral("ab&cd#e f"));
  odd.UpdateMarketOverview();

  std::vector<std::string> targets = server.Targets();
  ASSERT_EQ(targets.size(), 2u);
  std::sort(targets.begin(), targets.end());  // "/EM_..." before "/data/..."
  EXPECT_EQ(targets[1].rfind(kBreadthPath, 0), 0u) << targets[1];
  EXPECT_NE(targets[0].find("&token=ab%26cd%23e%20f&jsName=quote_123&"), std::string::npos) << targets[0];
  EXPECT_EQ(other.texts[IDC_LIMITUP_COUNT], "--") << "no figure from a host not asked";
}

TEST_F(MarketOverviewTest, StopRequestedBeforeThePassWritesNothing) {
  std::stop_source stop;
  stop.request_stop();
  overview.UpdateMarketOverview(stop.get_token());
  EXPECT_TRUE(dialog.writes.empty());
}

// A source that keeps failing after a good pass: its labels keep their last good texts (no
// false zeros), drawn in the stale grey from the third failed pass in a row and not before,
// as the strip counts it; the other sources stay current. The next good answer clears the
// mark before its labels are written, so they are never drawn grey with new figures.
struct FailingCase {
  const char* name;
  const char* path;
  std::optional<std::string> body;  // nullopt: the path answers 404
  StatusLabel label;                // one label of the failing source
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FailingSourceTest : public MarketOverviewTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingSourceTest, KeepsItsLastTextsGreyAfterThreePassesAndRecovers) {
  const FailingCase& c = GetParam();
  const OverviewSource source = SourceOf(c.label);
  overview.UpdateMarketOverview();
  const std::map<int, std::string> good = dialog.texts;
  ASSERT_EQ(good.size(), 9u);
  if (c.body) server.SetBody(c.path, *c.body);
  else server.Remove(c.path);

  for (int pass = 1; pass <= 4; ++pass) {
    SCOPED_TRACE(pass);
    overview.UpdateMarketOverview();
    EXPECT_EQ(dialog.texts, good);
    const bool failing = pass >= OverviewStatus::kFailingPasses;
    EXPECT_EQ(overview.StaleSources(), failing ? SourceBit(source) : 0u);
    EXPECT_EQ(overview.Status().sources[static_cast<std::size_t>(source)].Failing(), failing);
    for (int l = 0; l < kStatusLabelCount; ++l) {
      const auto label = static_cast<StatusLabel>(l);
      const bool grey = LabelTextColor(ControlIdOf(label), overview.IndexChange(), overview.StaleSources()) ==
                        kStaleTextColor;
      EXPECT_EQ(grey, failing && SourceOf(label) == source) << ControlIdOf(label);
    }
  }

  ServeGood();
  dialog.staleAtWrite.clear();
  overview.UpdateMarketOverview();
  EXPECT_EQ(overview.StaleSources(), 0u);
  EXPECT_EQ(dialog.staleAtWrite.size(), 9u);
  for (const auto& [id, stale] : dialog.staleAtWrite) EXPECT_FALSE(stale) << id;
  EXPECT_EQ(LabelTextColor(ControlIdOf(c.label), overview.IndexChange(), overview.StaleSources()),
            StatusLabelColor(c.label, overview.IndexChange()));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FailingSourceTest,
    ::testing::Values(FailingCase{"BreadthNotFound", kBreadthPath, std::nullopt, StatusLabel::Advance},
                      FailingCase{"BreadthNotJson", kBreadthPath, "time_123(<html>busy</html>);", StatusLabel::Unchanged},
                      FailingCase{"BreadthEmpty", kBreadthPath, "", StatusLabel::Decline},
                      FailingCase{"LimitsNotJson", kLimitPath, "var wdjData=busy;", StatusLabel::LimitUp},
                      FailingCase{"IndexWithoutRecords", kIndexPath, "var bULcZHor={rank:[],pages:0,total:0}",
                                  StatusLabel::GemIndex}),
    [](const ::testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

// Labels that never had an answer show "--" once their source has failed three passes in a
// row, not their placeholders (which read like data); a source that answers, even in part,
// leaves its unwritten placeholders alone.
TEST_F(MarketOverviewTest, PlaceholdersOfAFailingSourceBecomeDashes) {
  server.SetBody(kLimitPath, "var wdjData=busy;");
  server.Remove(kBreadthPath);
  server.SetBody(kIndexPath, IndexAnswer({kGoodRecords[0], kGoodRecords[1]}));
  const QString placeholderIndex = QString::fromUtf16(kIndexPlaceholder);
  const QString placeholderCount = QString::fromUtf16(kCountPlaceholder);
  for (int pass = 1; pass <= 4; ++pass) {
    SCOPED_TRACE(pass);
    overview.UpdateMarketOverview();
    const bool failing = pass >= OverviewStatus::kFailingPasses;
    for (StatusLabel label : {StatusLabel::LimitUp, StatusLabel::LimitDown, StatusLabel::Advance,
                              StatusLabel::Decline, StatusLabel::Unchanged})
      EXPECT_EQ(dialog.LabelText(label), failing ? QStringLiteral("--") : placeholderCount) << ControlIdOf(label);
    EXPECT_EQ(dialog.LabelText(StatusLabel::ShIndex), QString::fromStdString(kGoodIndexLabels.at(IDC_SH_INDEX)));
    EXPECT_EQ(dialog.LabelText(StatusLabel::SmeIndex), placeholderIndex);
    EXPECT_EQ(dialog.LabelText(StatusLabel::GemIndex), placeholderIndex);
  }
  // Written once, not once a pass.
  EXPECT_EQ(std::count(dialog.writes.begin(), dialog.writes.end(), IDC_LIMITUP_COUNT), 1);

  ServeGood();
  overview.UpdateMarketOverview();
  for (const auto* labels : {&kGoodLimitLabels, &kGoodBreadthLabels, &kGoodIndexLabels})
    for (const auto& [id, text] : *labels) EXPECT_EQ(dialog.texts[id], text) << id;
  EXPECT_EQ(overview.StaleSources(), 0u);
}

// One source holding its answer back holds neither the other two nor later passes: they are
// asked and written every pass, the held source is not asked again while its answer is out,
// its labels keep their texts (grey after three passes), and its answer is taken in by the
// pass that finds it arrived.
TEST_F(MarketOverviewTest, ASlowSourceHoldsNeitherTheOthersNorLaterPasses) {
  overview.UpdateMarketOverview();
  const std::map<int, std::string> good = dialog.texts;
  auto requests = [&](const char* path) {
    int n = 0;
    for (const std::string& t : server.Targets()) n += t.rfind(path, 0) == 0;
    return n;
  };
  server.Hold(kLimitPath, true);
  server.SetBody(kLimitPath, R"(var wdjData={"data":{"marketVO":{"limitUpNum":50,"limitDownNum":9}},"t":"x"};)");
  overview.SetAnswerWait(std::chrono::seconds(2));
  overview.UpdateMarketOverview();  // leaves the limit request out
  // A pass that waited for the held answer would take this long.
  overview.SetAnswerWait(std::chrono::seconds(30));
  for (int pass = 2; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    dialog.writes.clear();
    const auto start = std::chrono::steady_clock::now();
    overview.UpdateMarketOverview();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(dialog.writes.size(), 7u) << "breadth and index written";
    EXPECT_EQ(requests(kLimitPath), 2) << "the held source asked once more, in the first pass";
    EXPECT_EQ(dialog.texts, good);
  }
  EXPECT_EQ(overview.StaleSources(), SourceBit(OverviewSource::LimitStats));
  EXPECT_EQ(overview.Status().sources[0].problem, QStringLiteral("超时"));

  server.Hold(kLimitPath, false);
  for (int pass = 0; pass < 5 && dialog.texts[IDC_LIMITUP_COUNT] != "50"; ++pass) overview.UpdateMarketOverview();
  EXPECT_EQ(dialog.texts[IDC_LIMITUP_COUNT], "50");
  EXPECT_EQ(dialog.texts[IDC_LIMITDOWN_COUNT], "9");
  EXPECT_FALSE(dialog.staleAtWrite[IDC_LIMITUP_COUNT]);
  EXPECT_EQ(overview.StaleSources(), 0u);
  EXPECT_EQ(overview.Status().sources[0].failedPasses, 0);
  overview.UpdateMarketOverview();
  EXPECT_EQ(requests(kLimitPath), 3) << "asked again once its answer was in";
}

// A stop ends a pass that waits on an answer at once, with nothing further written.
TEST_F(MarketOverviewTest, AStopEndsAPassWaitingOnAnAnswer) {
  overview.SetAnswerWait(std::chrono::seconds(60));
  server.Hold(kIndexPath, true);
  std::stop_source stop;
  auto pass = std::async(std::launch::async, [&] { overview.UpdateMarketOverview(stop.get_token()); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.Targets().size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.Targets().size(), 3u);
  stop.request_stop();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (int id : kIndexLabelIds) EXPECT_EQ(dialog.texts.count(id), 0u) << id;
  EXPECT_EQ(overview.Status().passes, 0);
}

}  // namespace
