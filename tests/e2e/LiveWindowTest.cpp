// SPDX-License-Identifier: GPL-3.0-or-later
// The live window: Login, the four workers and the stop step, against the bundled feed and
// quote stand-ins running as processes on a loopback address of this test's own.
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "AppTestSupport.h"
#include "LiveWindowFixture.h"
#include "app/VennorDlg.h"
#include "app/ControlMap.h"
#include "platform/Numbers.h"
#include "exchange/BeijingTime.h"
#include "platform/qt/Controls.h"
#include "platform/qt/ControlsAccessible.h"
#include "res/resource.h"
#include "support/TestSupport.h"
#include "web/Fetch.h"

using namespace apptest;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

const QString kUnreachable = QStringLiteral("连接服务器 失败");

using LiveWindowTest = LiveWindowFixture;

bool IsStockCode(const QString& s) { return QRegularExpression(QStringLiteral("^[036]\\d{5}$")).match(s).hasMatch(); }

bool AllListsStale(CVennorDlg& dlg, bool stale) {
  for (FeedList which : kFeedLists)
    if (dlg.ListControl(ControlIdOf(which))->Stale() != stale) return false;
  return true;
}

// Pixels near the stale grey in the ranking list's first code cell.
int GreyInFirstCode(CVennorDlg& dlg) {
  auto* view = dynamic_cast<ListViewWidget*>(dlg.GetDlgItem(IDC_RANKING_LIST));
  return CountNear(view->viewport()->grab().toImage(), view->CellRect(0, 1), kStaleTextColor, 30);
}

TEST_F(LiveWindowTest, LoginFillsEverythingThenSurvivesAFeedRestartAndClosesCleanly) {
  StartQuotes();
  StartFeed({"--list-interval-ms", "100"});
  OpenWindow(true);
  const QString placeholderNotice = m_dlg->GetDlgItemText(IDC_NOTICE_EDIT);
  Login();
  EXPECT_EQ(m_dlg->SessionPart().RunningWorkers(), 4);

  // Picks and ranking rows from the stand-in, with names once the snapshot has arrived.
  ASSERT_TRUE(WaitUntil([&] {
    for (int list : {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4})
      if (!IsStockCode(ShownCell(list, 0, 0)) || ShownCell(list, 0, 1) == QStringLiteral("--")) return false;
    return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)) && ShownCell(IDC_RANKING_LIST, 0, 2) != QStringLiteral("--") &&
           ShownCell(IDC_RANKING_LIST, 0, 2) != QStringLiteral("Kelvaro");
  }, 20s));
  EXPECT_TRUE(QFile::exists(QStringLiteral("CodeNameMap.txt")));
  EXPECT_EQ(ShownCell(IDC_RANKING_LIST, 0, 0), QStringLiteral("01"));

  // The notice box grows; the first notice continues the placeholder's line.
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->GetDlgItemText(IDC_NOTICE_EDIT).size() > placeholderNotice.size(); }, 20s));
  EXPECT_TRUE(m_dlg->GetDlgItemText(IDC_NOTICE_EDIT).startsWith(placeholderNotice));
  EXPECT_TRUE(m_dlg->GetDlgItemText(IDC_NOTICE_EDIT).endsWith(QStringLiteral("\r\n")) ||
              m_dlg->GetDlgItemText(IDC_NOTICE_EDIT).endsWith(QStringLiteral("\n")));

  // The nine status labels show the stand-in's values, coloured by the rule.
  const int indexLabels[4] = {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX};
  ASSERT_TRUE(WaitUntil([&] {
    for (int id : indexLabels)
      if (m_dlg->GetDlgItemText(id) == QStringLiteral("13164.43|10.01%")) return false;
    for (int id : {IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT, IDC_UNCHANGED_COUNT, IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT})
      if (m_dlg->GetDlgItemText(id) == QStringLiteral("2000")) return false;
    return true;
  }, 20s));
  for (int k = 0; k < 4; ++k) {
    const QString text = m_dlg->GetDlgItemText(indexLabels[k]);
    const float change = m_dlg->IndexChanges()[k].load();
    EXPECT_TRUE(text.contains(change >= 0 ? QStringLiteral(" ↑") : QStringLiteral(" ↓"))) << text.toStdString();
    const COLORREF want = change > 0 ? RGB(255, 0, 0) : change < 0 ? RGB(0, 205, 0) : RGB(0, 0, 255);
    EXPECT_EQ(LabelTextColor(indexLabels[k], m_dlg->IndexChanges()), want);
  }
  for (int id : {IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT, IDC_UNCHANGED_COUNT, IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT}) {
    bool ok = false;
    m_dlg->GetDlgItemText(id).toInt(&ok);
    EXPECT_TRUE(ok) << id;
  }

  m_dlg->Strip().Refresh();
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 已连接"))) << m_dlg->Strip().View().text.toStdString();

  // The feed goes away: the first failed reconnect shows the message; the outage's later
  // attempts go on by themselves without one, and the strip says so. The feed comes back
  // and the lists move again.
  m_feed.Kill();
  ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count(kUnreachable) >= 1; }, 20s));
  for (const auto& s : m_presenter.shown) {
    EXPECT_EQ(s.caption, QStringLiteral("Vennor"));
    EXPECT_TRUE(s.onUiThread);
  }
  EXPECT_TRUE(HoldsFor([&] { return m_presenter.Count(kUnreachable) == 1; }, 2500ms)) << "one message per outage";
  m_dlg->Strip().Refresh();
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 重连中"))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  EXPECT_TRUE(AllListsStale(*m_dlg, true)) << "the lists read as old while the feed is away";
  // Blank the ranking list's first code so that only a new frame can fill it again.
  m_dlg->ListControl(IDC_RANKING_LIST)->SetItemText(0, 1, QStringLiteral("gone"));
  StartFeed({"--list-interval-ms", "100"});
  ASSERT_TRUE(WaitUntil([&] { return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)); }, 20s));
  // Each list is current again with its first frame.
  EXPECT_FALSE(m_dlg->ListControl(IDC_RANKING_LIST)->Stale());
  EXPECT_TRUE(WaitUntil([&] { return AllListsStale(*m_dlg, false); }, 5s));

  EXPECT_LT(Close(), kCloseBound);
}

// Every cell and header caption as assistive technology reads it equals what the list shows;
// read in one go on the UI thread, so no render can come in between.
void ExpectAccessibleListsMatch(CVennorDlg& dlg) {
  for (FeedList which : kFeedLists) {
    const int id = ControlIdOf(which);
    const CXListCtrl& list = *dlg.ListControl(id);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dlg.GetDlgItem(id));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), dlg.GetDlgItemText(TitleIdOf(which)));
    QAccessibleTableInterface* table = iface->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), list.GetItemCount());
    ASSERT_EQ(table->columnCount(), list.GetColumnCount());
    for (int c = 0; c < list.GetColumnCount(); ++c) EXPECT_EQ(table->columnDescription(c), list.Columns()[c].caption);
    for (int r = 0; r < list.GetItemCount(); ++r)
      for (int c = 0; c < list.GetColumnCount(); ++c)
        EXPECT_EQ(table->cellAt(r, c)->text(QAccessible::Name), list.GetItemText(r, c)) << id << " " << r << "," << c;
  }
}

TEST_F(LiveWindowTest, AssistiveTechnologyReadsTheLiveListsAndLabels) {
  StartQuotes();
  StartFeed({"--list-interval-ms", "100"});
  OpenWindow(true);
  // Frames the ranking list's table heard of (Qt's table announces what its model signals).
  auto* rankingView = static_cast<ListViewWidget*>(m_dlg->GetDlgItem(IDC_RANKING_LIST));
  int rankingChanges = 0;
  QObject::connect(rankingView->model(), &QAbstractItemModel::dataChanged, rankingView, [&] { ++rankingChanges; });
  Login();
  // The placeholder rows hold codes too: wait for a rendered frame (announced) and the labels.
  ASSERT_TRUE(WaitUntil([&] {
    return rankingChanges > 0 && ShownCell(IDC_RANKING_LIST, 0, 2) != QStringLiteral("Kelvaro") &&
           IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)) && m_dlg->GetDlgItemText(IDC_SH_INDEX) != QStringLiteral("13164.43|10.01%");
  }, 20s));
  ExpectAccessibleListsMatch(*m_dlg);

  const int indexLabels[4] = {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX};
  for (int k = 0; k < 4; ++k) {
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(m_dlg->GetDlgItem(indexLabels[k]));
    EXPECT_EQ(label->text(QAccessible::Name), m_dlg->GetDlgItemText(indexLabels[k]));
    const float change = m_dlg->IndexChanges()[k].load();
    EXPECT_EQ(label->text(QAccessible::Description),
              change > 0 ? QStringLiteral("上涨") : change < 0 ? QStringLiteral("下跌") : QStringLiteral("平"));
  }
  for (int id : {IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT, IDC_UNCHANGED_COUNT, IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT})
    EXPECT_EQ(QAccessible::queryAccessibleInterface(m_dlg->GetDlgItem(id))->text(QAccessible::Name), m_dlg->GetDlgItemText(id));

  // The next frames are announced and read as the list then shows them.
  const int seen = rankingChanges;
  ASSERT_TRUE(WaitUntil([&] { return rankingChanges > seen + 2; }, 20s));
  ExpectAccessibleListsMatch(*m_dlg);
  EXPECT_LT(Close(), kCloseBound);
}

// The stop step in each state of the window: every one closes without waiting for what its
// workers wait on, and leaves no worker behind (the destructor joins them all).
struct StopCase {
  const char* name;
  bool login;
  std::vector<std::string> feedArgs;
  std::vector<std::string> quoteArgs;
  bool withFile;  // a saved CodeNameMap.txt, so the receive thread does not fetch
};

class StopStepTest : public LiveWindowTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopStepTest, ClosesPromptly) {
  const StopCase& c = GetParam();
  if (c.withFile) {
    QFile f(QStringLiteral("CodeNameMap.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("600000,Alpha\r\n");
  }
  StartQuotes(c.quoteArgs);
  StartFeed(c.feedArgs);
  OpenWindow(true);
  if (c.login) {
    Login();
    ASSERT_EQ(m_dlg->SessionPart().RunningWorkers(), 4);
    WaitUntil([] { return false; }, 1500ms);  // let every worker reach its steady state
  }
  EXPECT_LT(Close(), kCloseBound) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    States, StopStepTest,
    ::testing::Values(
        StopCase{"idle", false, {}, {}, true},
        StopCase{"running", true, {}, {}, true},
        StopCase{"fetch hangs", true, {}, {"--fault", "snapshot=slow", "--fault", "index=slow"}, false},
        StopCase{"frames flood in", true, {"--frames-per-second", "20000"}, {}, true},
        StopCase{"snapshot thread waits", true, {"--list-interval-ms", "1000"}, {}, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n) if (ch == ' ') ch = '_';
      return n;
    });

// A heading click's order holds through the feed's frames: after each frame the ranking list
// reads sorted by that column, with the arrow, and the selected stock is still selected.
TEST_F(LiveWindowTest, TheRankingSortStaysThroughLiveFrames) {
  StartQuotes();
  StartFeed({"--list-interval-ms", "100"});
  OpenWindow(true);
  Login();
  ASSERT_TRUE(WaitUntil([&] {
    return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)) && ShownCell(IDC_RANKING_LIST, 0, 2) != QStringLiteral("Kelvaro");
  }, 20s));
  auto* view = static_cast<ListViewWidget*>(m_dlg->GetDlgItem(IDC_RANKING_LIST));
  const CXListCtrl& list = *m_dlg->ListControl(IDC_RANKING_LIST);
  int frames = 0;  // frames drawn since the click (each sorted again: the rows moved)
  QObject::connect(view->model(), &QAbstractItemModel::layoutChanged, view, [&] { ++frames; });
  QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(4).center());
  frames = 0;
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->CellRect(5, 1).center());
  const QString selected = ShownCell(IDC_RANKING_LIST, 5, 1);
  for (int k = 1; k <= 5; ++k) {
    ASSERT_TRUE(WaitUntil([&] { return frames >= k; }, 20s)) << "frame " << k;
    for (int r = 0; r + 1 < list.GetItemCount(); ++r)
      ASSERT_GE(WToF(ShownCell(IDC_RANKING_LIST, r, 4)), WToF(ShownCell(IDC_RANKING_LIST, r + 1, 4))) << "frame " << k << " row " << r;
    EXPECT_EQ(view->Header()->sortIndicatorSection(), 4);
    EXPECT_EQ(view->Header()->sortIndicatorOrder(), Qt::DescendingOrder);
    if (view->SelectedRow() >= 0) {
      EXPECT_EQ(ShownCell(IDC_RANKING_LIST, view->SelectedRow(), 1), selected);  // unless it left the list
    }
  }
  EXPECT_LT(Close(), kCloseBound);
}

TEST_F(LiveWindowTest, FakeClockLunchIsQuietByNatureMorningTradeIsNot) {
  const QDate wednesday(2026, 12, 23);
  const std::int64_t lunch = QDateTime(wednesday, QTime(12, 10), BeijingZone()).toMSecsSinceEpoch();
  const std::int64_t morning = QDateTime(wednesday, QTime(10, 10), BeijingZone()).toMSecsSinceEpoch();
  m_clock.Set(lunch);

  // One round of the five lists at connect, then nothing.
  StartQuotes();
  StartFeed({"--list-interval-ms", "3600000", "--notice-interval-ms", "0"});
  Settings settings = MakeSettings(true);
  settings.Set(kStaleAfterSeconds, QStringLiteral("2"));
  m_dlg = std::make_unique<CVennorDlg>(m_presenter, settings);
  m_dlg->UseClock(m_clock);
  ASSERT_TRUE(m_dlg->Create());
  Login();
  ASSERT_TRUE(WaitUntil([&] { return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)); }, 20s));
  auto* strip = m_dlg->Window()->findChild<QLabel*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  const QColor normalStrip = strip->palette().color(QPalette::Window);

  // Lunch: quiet well past StaleAfterSeconds, and that is no alarm.
  EXPECT_TRUE(HoldsFor([&] { return !m_dlg->Strip().View().warning && AllListsStale(*m_dlg, false); }, 4s))
      << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().text.contains(QStringLiteral("| 午间休市"))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_FALSE(m_dlg->Strip().View().text.contains(QStringLiteral("无推送")));
  EXPECT_EQ(GreyInFirstCode(*m_dlg), 0);

  // The clock goes back to 10:10, mid-morning: within a refresh of the strip's own timer the
  // same quiet is a warning and the lists read as old.
  m_clock.Set(morning);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->Strip().View().warning && AllListsStale(*m_dlg, true); }, 5s))
      << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().text.contains(QStringLiteral("无推送 |"))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().text.contains(QStringLiteral("| 交易中")));
  EXPECT_NE(strip->palette().color(QPalette::Window), normalStrip);
  Settle();
  EXPECT_GT(GreyInFirstCode(*m_dlg), 3);

  // And forward to lunch again: normal at once, lists too.
  m_clock.Set(lunch);
  ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Strip().View().warning && AllListsStale(*m_dlg, false); }, 5s))
      << m_dlg->Strip().View().text.toStdString();
  EXPECT_EQ(strip->palette().color(QPalette::Window), normalStrip);
  Settle();
  EXPECT_EQ(GreyInFirstCode(*m_dlg), 0);
  EXPECT_LT(Close(), kCloseBound);
}

TEST_F(LiveWindowTest, LoginUnreachableShowsTheMessageStartsWorkersAndWorksOnlyOnce) {
  // Nothing listens on the feed port of this address.
  StartQuotes();
  OpenWindow(true);
  Login();
  EXPECT_EQ(m_dlg->SessionPart().RunningWorkers(), 4);
  // The first connect runs on the receive thread; its failure is shown on the UI thread.
  ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count(kUnreachable) >= 1; }, 20s));
  EXPECT_TRUE(m_presenter.shown.front().onUiThread);
  // The overview thread works without the feed.
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->GetDlgItemText(IDC_SH_INDEX) != QStringLiteral("13164.43|10.01%"); }, 20s));
  // The receive thread keeps retrying without further messages, and finds the feed once
  // it is there.
  EXPECT_EQ(m_presenter.Count(kUnreachable), 1);
  StartFeed({"--list-interval-ms", "100"});
  ASSERT_TRUE(WaitUntil([&] { return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)); }, 30s));
  EXPECT_EQ(m_presenter.Count(kUnreachable), 1);

  // A second press starts nothing new and does not connect again.
  const int running = m_dlg->SessionPart().RunningWorkers();
  Login();
  EXPECT_EQ(m_dlg->SessionPart().RunningWorkers(), running);
  EXPECT_LT(Close(), kCloseBound);
}

// Real message boxes, counted as they open.
class CountingPresenter : public QtMessagePresenter {
 public:
  QPointer<QWidget> Open(QWidget* parent, const QString& caption, const QString& text) override {
    ++opened;
    return QtMessagePresenter::Open(parent, caption, text);
  }
  int opened = 0;
};

int VisibleMessageBoxes(const CVennorDlg& dlg) {
  int n = 0;
  for (const QMessageBox* box : dlg.Window()->findChildren<QMessageBox*>()) n += box->isVisible();
  return n;
}

TEST_F(LiveWindowTest, TheFeedComesBackWhileTheOutageBoxIsOpenAndNobodyTouchesIt) {
  CountingPresenter presenter;
  StartQuotes();
  StartFeed({"--list-interval-ms", "100"});
  OpenWindow(presenter, true);
  Login();
  ASSERT_TRUE(WaitUntil([&] { return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)); }, 20s));

  // The outage's one box opens and stays open: nobody is at the desk.
  m_feed.Kill();
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OutageBox() != nullptr && m_dlg->SessionPart().OutageBox()->isVisible(); }, 20s));
  auto* box = qobject_cast<QMessageBox*>(m_dlg->SessionPart().OutageBox());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), kUnreachable);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Vennor"));
  // The retries go on behind it (a few attempts at 1 s, 2 s, ...) without a second box.
  EXPECT_TRUE(HoldsFor([&] { return presenter.opened == 1 && VisibleMessageBoxes(*m_dlg) == 1; }, 3500ms));
  m_dlg->Strip().Refresh();
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 重连中"))) << m_dlg->Strip().View().text.toStdString();

  // The feed is back: the lists move within the next attempt (8 s at most, with spread),
  // the box closes by itself and the strip says so.
  m_dlg->ListControl(IDC_RANKING_LIST)->SetItemText(0, 1, QStringLiteral("gone"));
  StartFeed({"--list-interval-ms", "100"});
  ASSERT_TRUE(WaitUntil([&] { return IsStockCode(ShownCell(IDC_RANKING_LIST, 0, 1)); }, 20s));
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OutageBox() == nullptr && VisibleMessageBoxes(*m_dlg) == 0; }, 5s));
  EXPECT_EQ(presenter.opened, 1) << "one box for the outage";
  m_dlg->Strip().Refresh();
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 已连接"))) << m_dlg->Strip().View().text.toStdString();
  EXPECT_LT(Close(), kCloseBound);
}

TEST_F(LiveWindowTest, AWindowClosedWithTheOutageBoxOpenClosesPromptly) {
  CountingPresenter presenter;
  StartQuotes();  // no feed on this address
  OpenWindow(presenter, true);
  Login();
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OutageBox() != nullptr && m_dlg->SessionPart().OutageBox()->isVisible(); }, 20s));
  // A receive thread held by the box would hold the close until the stop step's 5 s limit.
  EXPECT_LT(Close(), kCloseBound);
  EXPECT_EQ(presenter.opened, 1);
}

TEST_F(LiveWindowTest, ClosingWithinAMinuteLeavesTheSavedNamesUnrewritten) {
  const QByteArray saved = "600000,Alpha\r\n000001,Beta\r\n";
  {
    QFile f(QStringLiteral("CodeNameMap.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(saved);
  }
  StartQuotes();
  StartFeed();
  OpenWindow(true);
  Login();
  WaitUntil([] { return false; }, 2s);
  EXPECT_LT(Close(), kCloseBound);
  EXPECT_EQ(QByteArray::fromStdString(testsupport::ReadFile("CodeNameMap.txt")), saved);
  // The snapshot endpoint was never asked: the receive thread found the book filled.
  EXPECT_EQ(QuoteRequests("EM_Quote2010NumericApplication"), 0);
}

}  // namespace
