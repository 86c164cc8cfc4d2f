// SPDX-License-Identifier: GPL-3.0-or-later
// Web faults against the live window: the quote stand-in first answers soundly, then every
// overview endpoint answers badly (an error status, garbage, an empty body, a body past the
// size cap, deeply nested JSON, index fields far too long, no server at all, an answer that
// hangs). The status labels and the lists keep what they showed (a failed breadth answer
// is no count of 0); a sound stand-in brings new figures; the window closes promptly
// throughout.
#include "FaultSupport.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTest>

#include "feed/Wire.h"
#include "listactions/ListActions.h"
#include "platform/Log.h"
#include "platform/OutsideText.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "support/StandInSettings.h"

using namespace faults;
using apptest::WaitUntil;

namespace {

const char kLimitsPath[] = "getWdjInfo.jspa";
const char kIndexPath[] = "JS.aspx";

class WebFaultTest : public LiveWindowFixture {
 protected:
  // Lists from the feed (data set 1), names from the saved file, the status bar from a sound
  // quote stand-in.
  WindowView StartWithGoodData() {
    WriteNames();
    ServeStreams({DataSet(1)});
    StartQuotes({"--seed", "1"});
    OpenWindow(true);
    Login();
    EXPECT_TRUE(WaitUntil([&] { return Shows(1) && LabelsFilled(); }, 20s)) << "good data never shown";
    return View();
  }

  // The colour `id` was last painted in, painting it now.
  COLORREF PaintedColor(int id) {
    auto* label = static_cast<StaticControl*>(m_dlg->GetDlgItem(id));
    label->grab();
    return label->LastTextColor();
  }
  // The colour `id` was drawn in by the window's own last repaint.
  COLORREF ShownColor(int id) { return static_cast<StaticControl*>(m_dlg->GetDlgItem(id))->LastTextColor(); }
  // What assistive technology reads as the description of label `id`.
  QString Description(int id) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(m_dlg->GetDlgItem(id));
    return a ? a->text(QAccessible::Description) : QString();
  }

  std::array<float, 4> Changes() {
    std::array<float, 4> v{};
    for (int k = 0; k < 4; ++k) v[k] = m_dlg->IndexChanges()[k].load();
    return v;
  }
};

struct WebCase {
  const char* name;
  std::vector<std::string> faultArgs;  // empty: no stand-in at all (connection refused)
};

class WebAnswerFaultTest : public WebFaultTest, public ::testing::WithParamInterface<WebCase> {
 protected:
  void StartFault() {
    if (GetParam().faultArgs.empty()) {
      m_quotes.Kill();
    } else {
      StartQuotes(GetParam().faultArgs);
    }
  }
};

TEST_P(WebAnswerFaultTest, KeepsTheLastGoodFiguresRecoversAndClosesPromptly) {
  const WebCase& c = GetParam();
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  const std::array<float, 4> changes = Changes();

  const long peakBefore = testsupport::PeakRssKiB();
  StartFault();
  // A whole pass against the fault: the stand-in logs the index request, the last of a
  // pass, once it has answered; the window must then keep its figures. Without a server
  // there is nothing to count, so watch for one full cycle.
  auto kept = [&] { return View() == before && Changes() == changes; };
  if (c.faultArgs.empty()) {
    EXPECT_TRUE(HoldsFor(kept, 7s));
  } else {
    bool held = true;
    EXPECT_TRUE(WaitUntil([&] {
      held = held && kept();
      return !held || QuoteRequests(kIndexPath) >= 1;
    }, 30s)) << QuoteRequests(kIndexPath);
    EXPECT_TRUE(held);
    EXPECT_TRUE(HoldsFor(kept, 500ms));
  }
  // Memory stays bounded: the limits keep a hostile answer to about 1 MiB (a nested answer of
  // 62 MB once took the process to 1.6 GB). The margin is wide: a loaded machine has shown
  // peaks of 420 MiB in a pass of small error pages.
  EXPECT_LT(testsupport::PeakRssKiB() - peakBefore, 1024 * 1024) << "KiB";

  // A sound stand-in with another market: new figures everywhere in the status bar.
  StartQuotes({"--seed", "2"});
  EXPECT_TRUE(WaitUntil([&] {
    if (!LabelsFilled()) return false;
    for (int id : kIndexLabels)
      if (Label(id) == before.labels.at(id)) return false;
    return true;
  }, 20s)) << ::testing::PrintToString(View());
  EXPECT_EQ(View().lists, before.lists);

  // Closed while the next pass meets the fault (mid-body for the large one).
  StartFault();
  if (!c.faultArgs.empty()) {
    EXPECT_TRUE(WaitUntil([&] { return QuoteRequests(kLimitsPath) >= 1; }, 15s));
  }
  EXPECT_LT(Close(), kCloseBound);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WebAnswerFaultTest,
    ::testing::Values(
        WebCase{"status503", {"--fault", "limits=status503", "--fault", "breadth=status503", "--fault", "index=status503"}},
        WebCase{"status404", {"--fault", "limits=status404", "--fault", "breadth=status404", "--fault", "index=status404"}},
        WebCase{"garbage", {"--fault", "limits=garbage", "--fault", "breadth=garbage", "--fault", "index=garbage"}},
        WebCase{"empty_body", {"--fault", "limits=empty", "--fault", "breadth=empty", "--fault", "index=empty"}},
        // Bodies past the 1 MiB status-bar limit count as failed fetches.
        WebCase{"body_of_100_MiB",
                {"--huge-mib", "100", "--fault", "limits=huge", "--fault", "breadth=huge", "--fault", "index=huge"}},
        // Nested JSON and index level fields of 900,000 characters, under the 1 MiB limit:
        // the parse fails and the records are passed over (nothing painted).
        WebCase{"nested_json_and_long_index_fields",
                {"--fault-bytes", "900000", "--fault", "limits=deep", "--fault", "breadth=deep", "--fault",
                 "index=longfield"}},
        // The same at 20 million characters: over the limit, failed fetches.
        WebCase{"nested_json_and_index_fields_of_20_million_characters",
                {"--fault-bytes", "20000000", "--fault", "limits=deep", "--fault", "breadth=deep", "--fault",
                 "index=longfield"}},
        WebCase{"connection_refused", {}}),
    [](const ::testing::TestParamInfo<WebCase>& info) { return std::string(info.param.name); });

// Answers that hang: the pass waits inside the first fetch, so nothing changes at all, and
// the window still closes at once.
TEST_F(WebFaultTest, AHangingAnswerKeepsEverythingAndTheWindowClosesAtOnce) {
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  StartQuotes({"--slow-seconds", "120", "--fault", "limits=slow", "--fault", "breadth=slow", "--fault", "index=slow"});
  // Longer than the pause between passes, so a pass is hanging by the end.
  EXPECT_TRUE(HoldsFor([&] { return View() == before; }, 7s));
  EXPECT_LT(Close(), kCloseBound);
}

// The quote host goes silent (connects hang until the 10-second connect time-out): the pass
// waits in its first fetch, nothing changes, the window closes at once, and the figures come
// back once a sound stand-in listens again.
TEST_F(WebFaultTest, ASilentHostKeepsEverythingAndRecovers) {
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  m_quotes.Kill();
  {
    Blackhole silent(m_address, kQuotePort);
    EXPECT_TRUE(HoldsFor([&] { return View() == before; }, 7s));
  }
  StartQuotes({"--seed", "2"});
  EXPECT_TRUE(WaitUntil([&] { return LabelsFilled() && Label(kIndexLabels[0]) != before.labels.at(kIndexLabels[0]); }, 40s));
  m_quotes.Kill();
  Blackhole silent(m_address, kQuotePort);
  WaitUntil([] { return false; }, 7s);  // the next pass is hanging in its connect
  EXPECT_LT(Close(), kCloseBound);
}

// Sources that keep failing are named in the strip once they have failed three passes in a
// row, each with what went wrong; the log says the same, and never holds the token.
TEST_F(WebFaultTest, SourcesFailingThreePassesAreNamedInTheStrip) {
  StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  m_dlg->Strip().Refresh();
  EXPECT_FALSE(m_dlg->Strip().View().warning) << m_dlg->Strip().View().text.toStdString();
  StartQuotes({"--fault", "limits=status503", "--fault", "breadth=garbage", "--fault", "index=status404"});
  const int seen = QuoteRequests(kIndexPath);
  // Three whole passes against the fault (6 s apart).
  ASSERT_TRUE(WaitUntil([&] { return QuoteRequests(kIndexPath) >= seen + 3; }, 40s));
  ASSERT_TRUE(WaitUntil([&] {
    return m_dlg->Strip().View().text.contains(QStringLiteral("涨跌停: HTTP 503，涨跌统计: 应答无效，指数: HTTP 404"));
  }, 5s)) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  const std::string log = testsupport::ReadFile(LogFilePath().toStdString());
  EXPECT_NE(log.find("index quotes: HTTP 404"), std::string::npos);
  EXPECT_EQ(log.find(testsupport::kStandInToken), std::string::npos) << "the token is in the log";
  EXPECT_LT(Close(), kCloseBound);
}

// A breadth source that fails: 涨/跌/平 keep their last counts, drawn in the stale grey once
// it has failed three passes in a row (and said so to assistive technology); the other
// labels keep their colours, and the next sound answer brings the normal colours back.
TEST_F(WebFaultTest, AFailingBreadthSourceKeepsItsCountsGreyedAfterThreePasses) {
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  const std::map<int, COLORREF> normal = {
      {IDC_ADVANCE_COUNT, RGB(255, 0, 0)}, {IDC_DECLINE_COUNT, RGB(0, 205, 0)}, {IDC_UNCHANGED_COUNT, RGB(0, 0, 255)}};
  for (const auto& [id, color] : normal) EXPECT_EQ(PaintedColor(id), color) << id;
  StartQuotes({"--seed", "1", "--fault", "breadth=status503"});
  const int seen = QuoteRequests(kIndexPath);
  // Two failed passes: the counts are kept in their own colours.
  ASSERT_TRUE(WaitUntil([&] { return QuoteRequests(kIndexPath) >= seen + 2; }, 30s));
  for (const auto& [id, color] : normal) {
    EXPECT_EQ(Label(id), before.labels.at(id)) << id;
    EXPECT_EQ(PaintedColor(id), color) << id;
  }
  // The third: kept, and grey, repainted by the window itself though the texts stay.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& [id, color] : normal)
      if (ShownColor(id) != kStaleTextColor) return false;
    return true;
  }, 20s)) << ::testing::PrintToString(View());
  for (const auto& [id, color] : normal) {
    EXPECT_EQ(Label(id), before.labels.at(id)) << id;
    EXPECT_TRUE(Description(id).contains(QStringLiteral("数据已过时"))) << id << " " << Description(id).toStdString();
  }
  for (int id : kLimitLabels) EXPECT_NE(PaintedColor(id), kStaleTextColor) << id;
  EXPECT_NE(PaintedColor(kIndexLabels[0]), kStaleTextColor);
  EXPECT_FALSE(Description(kIndexLabels[0]).contains(QStringLiteral("数据已过时")));
  EXPECT_TRUE(WaitUntil([&] { return m_dlg->Strip().View().text.contains(QStringLiteral("涨跌统计: HTTP 503")); }, 5s))
      << m_dlg->Strip().View().text.toStdString();

  StartQuotes({"--seed", "2"});
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& [id, color] : normal)
      if (ShownColor(id) != color) return false;
    return true;
  }, 20s)) << ::testing::PrintToString(View());
  for (const auto& [id, color] : normal) EXPECT_FALSE(Description(id).contains(QStringLiteral("数据已过时"))) << id;
  EXPECT_LT(Close(), kCloseBound);
}

// Every endpoint answers HTTP 500 with a body that would pass for a sound answer: an error
// page is never data. No name enters the table or CodeNameMap.txt, no status label takes a
// figure from it, and the strip names the status once the sources have failed three passes.
TEST_F(WebFaultTest, AnErrorStatusWithAGoodBodyIsAFailedFetch) {
  ServeStreams({DataSet(1)});
  StartQuotes({"--fault", "snapshot=goodbody500", "--fault", "limits=goodbody500", "--fault", "breadth=goodbody500",
               "--fault", "index=goodbody500"});
  OpenWindow(true);
  Login();
  // The feed's codes, each with "--" where its name would be.
  auto codesOnly = [&] {
    for (int list = 0; list < 5; ++list)
      if (ShownCode(list, 0) != QString::fromStdString(Code(1, list, 0)) || Cell(kListIds[list], 0, list == 4 ? 2 : 1) != QStringLiteral("--"))
        return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil(codesOnly, 20s)) << ::testing::PrintToString(View());
  ASSERT_TRUE(WaitUntil([&] { return QuoteRequests("index.aspx") >= 1 && QuoteRequests(kIndexPath) >= 3; }, 40s))
      << QuoteRequests("index.aspx") << " " << QuoteRequests(kIndexPath);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->Strip().View().text.contains(QStringLiteral("HTTP 500")); }, 10s))
      << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  EXPECT_EQ(m_dlg->SessionPart().Current()->Book().Size(), 0u);
  EXPECT_TRUE(codesOnly());
  QFile names(QStringLiteral("CodeNameMap.txt"));
  EXPECT_TRUE(!names.exists() || names.size() == 0) << names.size() << " bytes of names from an error page";
  // Placeholders of sources failing three passes in a row read "--", not like data, in grey.
  auto dashes = [&] {
    for (int id : kIndexLabels) if (Label(id) != QStringLiteral("--")) return false;
    for (int id : kLimitLabels) if (Label(id) != QStringLiteral("--")) return false;
    for (int id : kBreadthLabels) if (Label(id) != QStringLiteral("--")) return false;
    return true;
  };
  EXPECT_TRUE(WaitUntil(dashes, 10s)) << ::testing::PrintToString(View());
  EXPECT_TRUE(WaitUntil([&] { return PaintedColor(kIndexLabels[0]) == kStaleTextColor; }, 5s));
  EXPECT_EQ(PaintedColor(kBreadthLabels[0]), kStaleTextColor);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(m_dlg->IndexChanges()[k].load(), 0.0f) << k;
  const std::string log = testsupport::ReadFile(LogFilePath().toStdString());
  EXPECT_NE(log.find("snapshot: HTTP 500"), std::string::npos);
  EXPECT_LT(Close(), 1000ms);
}

// Names from the snapshot that would forge a line, move a terminal or reorder a cell: the
// list shows each unsafe character as U+FFFD, Ctrl+C and the CSV export carry the same clean
// text (formulas after white space of any kind defused), and CodeNameMap.txt holds none of
// them (GBK has no U+FFFD: those entries stay in memory only).
TEST_F(WebFaultTest, UnsafeCharactersInSnapshotNamesAreReplacedEverywhere) {
  const std::map<std::string, QString> cleaned = {
      {"900001", QString::fromUtf16(u"ABC\uFFFDFDP.exe txt")},
      {"900002", QString::fromUtf16(u"上行\uFFFD下行")},
      {"900003", QString::fromUtf16(u"\uFFFD[31m红\uFFFD[0m")},
      {"900004", QString::fromUtf16(u"铃\uFFFD声")},
      {"900005", QString::fromUtf16(u"竖\uFFFD表\uFFFD页")},
      {"900006", QString::fromUtf16(u"隔\uFFFD离\uFFFD开")},
      {"900007", QString::fromUtf16(u"\u3000=1+2")},
      {"900008", QString::fromUtf16(u"\u00a0@SUM(A1)")},
      {"900009", QStringLiteral(" -2+3")},
      {"900010", QString::fromUtf16(u"C1\uFFFD控")},
  };
  std::vector<std::string> codes;
  for (const auto& [code, name] : cleaned) codes.push_back(code);
  ServeStreams({ListFrame(kFirstListId + 4, codes)});
  StartQuotes({"--fault", "snapshot=hostilenames"});
  OpenWindow(true);
  Login();
  // Row by row of the ranking list: code -> name as drawn.
  auto shown = [&] {
    std::map<std::string, QString> rows;
    for (int r = 0; r < static_cast<int>(codes.size()); ++r)
      rows[ShownCode(4, r).toStdString()] = Cell(IDC_RANKING_LIST, r, 2);
    return rows;
  };
  ASSERT_TRUE(WaitUntil([&] { return shown() == cleaned; }, 30s)) << ::testing::PrintToString(View());
  auto clean = [](const QString& text) {
    for (const QChar c : text)
      if (IsUnsafeCharacter(c.unicode()) && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
        return false;
    return true;
  };

  auto* view = static_cast<ListViewWidget*>(m_dlg->GetDlgItem(IDC_RANKING_LIST));
  view->setFocus(Qt::TabFocusReason);
  for (int r = 0; r < static_cast<int>(codes.size()); ++r) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    view->SetSelectedRow(r);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    const QString code = ShownCode(4, r);
    EXPECT_TRUE(copied.contains(QLatin1Char('\t') + code + QLatin1Char('\t') + cleaned.at(code.toStdString()) +
                                QLatin1Char('\t')))
        << copied.toStdString();
    EXPECT_TRUE(clean(copied)) << copied.toStdString();
  }

  const QString csvPath = m_dir.filePath(QStringLiteral("ranking.csv"));
  ASSERT_TRUE(m_dlg->Lists().Actions(FeedList::Ranking)->ExportCsv(csvPath));
  QFile csvFile(csvPath);
  ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
  const QString csv = QString::fromUtf8(csvFile.readAll());
  EXPECT_TRUE(clean(csv)) << csv.toStdString();
  for (const auto& [code, name] : cleaned) {
    const bool formula = code == "900007" || code == "900008" || code == "900009";
    EXPECT_TRUE(csv.contains(QStringLiteral(",%1,%2%3,").arg(QString::fromStdString(code), formula ? QStringLiteral("'") : QString(), name)))
        << code << "\n" << csv.toStdString();
  }

  QFile names(QStringLiteral("CodeNameMap.txt"));
  ASSERT_TRUE(WaitUntil([&] { return names.size() > 0; }, 10s));
  ASSERT_TRUE(names.open(QIODevice::ReadOnly));
  const QByteArray bytes = names.readAll();
  QStringDecoder gbk("GBK");
  const QString table = gbk.decode(bytes);
  EXPECT_FALSE(gbk.hasError());
  EXPECT_TRUE(clean(table));
  EXPECT_FALSE(table.contains(QChar(0xFFFD)));
  EXPECT_TRUE(table.contains(QStringLiteral("900007,") + cleaned.at("900007") + QStringLiteral("\r\n")));
  EXPECT_TRUE(table.contains(QStringLiteral("900009,") + cleaned.at("900009") + QStringLiteral("\r\n")));
  for (const char* code : {"900001", "900002", "900003", "900004", "900005", "900006", "900010"})
    EXPECT_FALSE(table.contains(QLatin1String(code))) << code;
  EXPECT_LT(Close(), 1000ms);
}

}  // namespace
