// SPDX-License-Identifier: GPL-3.0-or-later
// One overview pass against a scripted HTTP server on loopback.
#include "overview/MarketOverview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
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

// The status bar as texts, with a log of every write and, for the index labels, the
// change value the colour rule would have seen at the moment of the write.
// The window in memory, with the status bar's writes keyed by the labels' control ids and,
// for the index labels, the change value the colour rule would have seen at each write.
class RecordingDialog : public RecordingWindow {
 public:
  void SetLabelText(StatusLabel label, const QString& text) override {
    RecordingWindow::SetLabelText(label, text);
    const int id = ControlIdOf(label);
    texts[id] = text.toStdString();
    writes.push_back(id);
    for (int k = 0; k < 4; ++k)
      if (label == ::kIndexStatusLabels[k] && overview) changeAtWrite[id] = overview->IndexChange()[k].load();
  }
  void SetNoticeText(const QString&) override { ADD_FAILURE() << "not a status bar operation"; }
  void AppendNoticeText(const QString&) override { ADD_FAILURE() << "not a status bar operation"; }
  void ScrollNoticeToBottom() override { ADD_FAILURE() << "not a status bar operation"; }
  void MessageBox(const QString&) override { ADD_FAILURE() << "a pass reports nothing"; }

  std::map<int, std::string> texts;
  std::vector<int> writes;
  std::map<int, float> changeAtWrite;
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

  const std::vector<int> order = {IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT, IDC_UNCHANGED_COUNT,
                                  IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT,   IDC_SH_INDEX,
                                  IDC_SZ_INDEX,      IDC_SME_INDEX,       IDC_GEM_INDEX};
  EXPECT_EQ(dialog.writes, order);
  for (const auto* labels : {&kGoodLimitLabels, &kGoodBreadthLabels, &kGoodIndexLabels})
    for (const auto& [id, text] : *labels) EXPECT_EQ(dialog.texts[id], text) << id;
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
  for (int pass = 0; pass < 2; ++pass) {
    const std::string& first = targets[3 * pass];
    ASSERT_EQ(first.rfind(limit, 0), 0u) << first;
    const std::string stamp = first.substr(limit.size());
    EXPECT_GE(stamp.size(), 13u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_EQ(targets[3 * pass + 1], breadth);
    EXPECT_EQ(targets[3 * pass + 2], indexQuery + stamp);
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
    {"EmptyAnswers", "", "", "", kZeroBreadth, {}, {}},
    {"NotJson", "var wdjData=<html>busy</html>", "time_123(busy);", "busy", kZeroBreadth, {}, {}},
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
    {"DeeplyNestedUnclosed", "var wdjData=" + kNested, "time_123(" + kNested + ");", kNested, kZeroBreadth, {}, {}},
    {"DeeplyNestedClosed", "var wdjData=" + kNestedClosed, "time_123(" + kNestedClosed + ");", kNestedClosed,
     kZeroBreadth, {}, {}},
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

TEST_F(MarketOverviewTest, UnreachableServerZeroesBreadthAndKeepsTheRest) {
  overview.UpdateMarketOverview();
  for (int id : kAllLabels) dialog.texts[id] = kKept;
  server.Stop();

  overview.UpdateMarketOverview();

  for (int id : kAllLabels) {
    const bool breadth = kZeroBreadth.count(id) != 0;
    EXPECT_EQ(dialog.texts[id], breadth ? "0" : kKept) << id;
  }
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
}

TEST_F(MarketOverviewTest, SettingsCannotReshapeTheRequest) {
  // A token with query syntax in it stays one value; a host with a path in it is not used.
  RecordingDialog other;
  MarketOverview odd(other, Host() + "/evil?x=", Host(), Host(), QStringLiteral("ab&cd#e f"));
  odd.UpdateMarketOverview();

  const std::vector<std::string> targets = server.Targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].rfind(kBreadthPath, 0), 0u) << targets[0];
  EXPECT_NE(targets[1].find("&token=ab%26cd%23e%20f&jsName=quote_123&"), std::string::npos) << targets[1];
  EXPECT_EQ(other.texts.count(IDC_LIMITUP_COUNT), 0u);
}

TEST_F(MarketOverviewTest, StopRequestedBeforeThePassWritesNothing) {
  std::stop_source stop;
  stop.request_stop();
  overview.UpdateMarketOverview(stop.get_token());
  EXPECT_TRUE(dialog.writes.empty());
}

}  // namespace
