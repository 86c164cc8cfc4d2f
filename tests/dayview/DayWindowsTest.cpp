// SPDX-License-Identifier: GPL-3.0-or-later
// The day's windows on real widgets with the real chart module: what they draw from given
// values, a code they refuse, the query on its worker and a close that cancels it, and the
// lists' menu and 今日提醒 choosing a row in the main window.
#include <QAbstractAxis>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "dayview/DayCharts.h"
#include "dayview/DayWindows.h"
#include "exchange/BeijingTime.h"
#include "journal/CraftedJournals.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "lists/ListTitles.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

// Milliseconds since the epoch for a Beijing clock time on the one day the hand-made values share.
// The charts count minutes from midnight instead, so At(9, 30) is the day's start plus 34,200,000
// ms here and x = 570 in the points checked below.
std::int64_t At(int h, int m) { return BeijingDayStartMs(QDate(2026, 12, 24)) + (h * 60 + m) * 60000LL; }

// The day that the checks in TrackWindowDrawsTheDayItIsGiven are worked out from: changing a time
// or a rank here changes the cells, the runs and the band expected there.
// MarkupInNamesAndChartTextsShowsAsWrittenAndOpensNothing reuses it with another name.
journal::DayTrack HandMadeTrack(const QString& code) {
  journal::DayTrack t;
  t.day = QStringLiteral("2026-12-24");
  t.code = code;
  t.name = QStringLiteral("浦发银行");
  // Every feed list gets an entry even when the stock was never in it, so the table has
  // kFeedListCount rows. The id follows the index: the ranking list sits at index 4 and its events
  // carry 1004.
  for (int i = 0; i < kFeedListCount; ++i) {
    t.stays[static_cast<std::size_t>(i)].listId = 1000 + i;
    t.stays[static_cast<std::size_t>(i)].listTitle = ListTitle(kFeedLists[i]);
  }
  auto& ranking = t.stays[static_cast<std::size_t>(FeedList::Ranking)];
  ranking.firstEnterMs = At(9, 30);
  // Agrees with the rank points: 30 minutes from 09:30 to 10:00 and 15 more from 10:30 until the
  // feed goes down at 10:45.
  ranking.msInList = 45 * 60000LL;
  ranking.entries = 2;
  t.bestRank = 1;
  t.latestRank = 4;
  // Each point is time, rank, price. Rank 0 at 10:00 means out of the list, so it ends a run of
  // the line instead of being drawn as a rank.
  t.rankPoints = {{At(9, 30), 3, 10.0}, {At(9, 40), 1, 10.5}, {At(10, 0), 0, 0.0}, {At(10, 30), 2, 11.0}, {At(11, 10), 4, 11.2}};
  t.events = {{At(9, 30), true, 1004, ListTitle(FeedList::Ranking), 3},
              {At(10, 0), false, 1004, ListTitle(FeedList::Ranking), 0},
              {At(10, 30), true, 1004, ListTitle(FeedList::Ranking), 2}};
  // Lies between the points of 10:30 and 11:10, so the line has to break although no rank 0 stands
  // between them.
  t.gaps = {{At(10, 45), At(11, 0), journal::Gap::Why::FeedDown}};
  return t;
}

// A track query that answers with the hand-made day, noting the thread it ran on.
DayQueries::Track Answering(std::shared_ptr<std::atomic<int>> calls, std::shared_ptr<std::thread::id> ranOn) {
  // The lambda shares ownership of both counters, so a worker that is still running can write to
  // them whatever happens to the test's own pointers.
  return [calls, ranOn](std::stop_token, const QString& code, const QString&, journal::DayTrack* out, QString*) {
    *ranOn = std::this_thread::get_id();
    // Counted before the result is filled in. A count of 1 therefore does not mean that the result
    // is there; a test also waits for Busy() to end, and only then may it read ranOn, which is not
    // atomic.
    ++*calls;
    *out = HandMadeTrack(code);
    return true;
  };
}

// Searches the whole tree below the window, since the chart view may sit in nested layouts. Null
// when the window has no chart view, which the tests take as a chart module that did not load.
QChart* ChartOf(QWidget* window) {
  auto* view = window->findChild<QChartView*>();
  return view != nullptr ? view->chart() : nullptr;
}

// The runs of the line `name` as the chart draws them (one series a run).
std::vector<QList<QPointF>> SeriesRuns(QChart* chart, const QString& name) {
  // Runs come back in the order the chart holds its series. The gap bands drop out by themselves,
  // as a QAreaSeries is not a QLineSeries, and series without points are skipped.
  std::vector<QList<QPointF>> runs;
  for (QAbstractSeries* s : chart->series())
    if (auto* line = qobject_cast<QLineSeries*>(s); line != nullptr && line->name() == name && line->count() > 0)
      runs.push_back(line->points());
  return runs;
}

// The rank's axis and the price's axis are both vertical, so only the side tells them apart. Null
// when that side has no axis or one that is not a QValueAxis.
QValueAxis* AxisAt(QChart* chart, Qt::Alignment side) {
  for (QAbstractAxis* axis : chart->axes(Qt::Vertical))
    if (axis->alignment() == side) return qobject_cast<QValueAxis*>(axis);
  return nullptr;
}

// A cell that was never given an item reads as empty text, so a wrong row shows up as a failed
// comparison and not as a crash.
QString Cell(QTableWidget* table, int row, int col) {
  const QTableWidgetItem* item = table->item(row, col);
  return item != nullptr ? item->text() : QString();
}

// A query gate: the worker waits in it until the test opens it or the run is stopped.
struct Gate {
  std::mutex mutex;
  // The _any variant is needed: only it has a wait that takes a stop_token and wakes when a stop
  // is requested.
  std::condition_variable_any cv;
  bool open = false;
  // Atomic because the test polls them from the UI thread without taking the mutex.
  std::atomic<bool> entered{false}, sawStop{false};
  // Runs on the worker. Returns true once the gate is open, and false when the stop came while it
  // was still closed; only then is sawStop set. A gate opened before the worker gets here is no
  // problem, since the condition is checked before sleeping.
  bool Wait(std::stop_token stop) {
    entered = true;
    std::unique_lock lock(mutex);
    const bool opened = cv.wait(lock, stop, [this] { return open; });
    if (!opened) sawStop = true;
    return opened;
  }
  void Open() {
    {
      // Changing the flag under the mutex keeps the wake-up from being lost: otherwise it could
      // fall between the worker's check of the flag and its going to sleep.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Widgets cannot be built without an application object, so each test starts by making sure of
// one.
class DayWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }
};

}  // namespace

// Follows one hand-made day through the worker and into the tables, the summary line, the chart
// and the exported picture. The expected values are written out by hand from HandMadeTrack.
TEST_F(DayWindowsTest, TrackWindowDrawsTheDayItIsGiven) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto ranOn = std::make_shared<std::thread::id>();
  auto* window = new TrackWindow(Answering(calls, ranOn), nullptr);
  std::unique_ptr<QWidget> owner(window);
  // The unique_ptr owns the window, so a close must not delete it as well. The windows built on
  // the stack in the other tests switch this off for the same reason.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->show();
  ASSERT_TRUE(window->ShowCode(QStringLiteral("600000")));
  // The result reaches the widgets through the event loop; before Busy() ends the tables and ranOn
  // are not ready to be read.
  ASSERT_TRUE(WaitUntil([&] { return !window->Busy(); }));
  EXPECT_NE(*ranOn, std::this_thread::get_id()) << "the query ran on the UI thread";
  EXPECT_FALSE(window->StatusIsError()) << window->StatusText().toStdString();

  QTableWidget* stays = window->StaysTable();
  ASSERT_EQ(stays->rowCount(), kFeedListCount);
  EXPECT_EQ(Cell(stays, 4, 0), ListTitle(FeedList::Ranking));
  EXPECT_EQ(Cell(stays, 4, 1), "09:30:00") << "Beijing time whatever the machine's zone";
  // 45 * 60000 ms shown as minutes with one decimal.
  EXPECT_EQ(Cell(stays, 4, 2), "45.0");
  EXPECT_EQ(Cell(stays, 4, 3), "2");
  EXPECT_EQ(Cell(stays, 0, 1), "—") << "never in that list";
  QTableWidget* events = window->EventsTable();
  ASSERT_EQ(events->rowCount(), 3);
  // A departure has rank 0 in the data, and its rank cell stays empty instead of showing 0.
  EXPECT_EQ(QStringList({Cell(events, 1, 0), Cell(events, 1, 1), Cell(events, 1, 2), Cell(events, 1, 3)}),
            QStringList({"10:00:00", "离开", ListTitle(FeedList::Ranking), ""}));
  EXPECT_EQ(Cell(events, 2, 3), "2");
  EXPECT_TRUE(window->SummaryText().contains(QStringLiteral("最佳排名 1"))) << window->SummaryText().toStdString();
  EXPECT_TRUE(window->SummaryText().contains(QStringLiteral("最新排名 4")));

  QChart* chart = ChartOf(window);
  ASSERT_NE(chart, nullptr) << window->ChartProblem().toStdString();
  const auto rank = SeriesRuns(chart, QStringLiteral("综合排名"));
  ASSERT_EQ(rank.size(), 3u) << "out of the list at 10:00, the feed down from 10:45";
  // The line is drawn in steps. Rank 3 from 09:30 (570) is held until 09:40 (580), drops there to
  // rank 1, and is held until the stock leaves at 10:00 (600).
  EXPECT_EQ(rank[0], QList<QPointF>({{570, 3}, {580, 3}, {580, 1}, {600, 1}}));
  // The second run ends at 645, where the gap begins, and not at the next point: nothing is known
  // of the rank while the feed is down.
  EXPECT_EQ(rank[1], QList<QPointF>({{630, 2}, {645, 2}}));
  // 11:10 is minute 670. No later point tells how long rank 4 held, so the run is a single point.
  EXPECT_EQ(rank[2], QList<QPointF>({{670, 4}}));
  QValueAxis* left = AxisAt(chart, Qt::AlignLeft);
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(left->isReverse()) << "rank 1 at the top";
  ASSERT_NE(AxisAt(chart, Qt::AlignRight), nullptr) << "the price's axis";
  // One gap must give exactly one band, reaching from 10:45 (645) to 11:00 (660).
  int bands = 0;
  for (QAbstractSeries* s : chart->series())
    if (auto* area = qobject_cast<QAreaSeries*>(s)) {
      ++bands;
      EXPECT_EQ(area->name(), QStringLiteral("推送中断"));
      EXPECT_EQ(area->upperSeries()->points().front().x(), 645);
      EXPECT_EQ(area->upperSeries()->points().back().x(), 660);
    }
  EXPECT_EQ(bands, 1);

  // Saved as a PNG and copied as an image.
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("track.png"));
  ASSERT_TRUE(window->SavePicture(png));
  const QImage saved(png);
  EXPECT_FALSE(saved.isNull());
  EXPECT_GT(saved.width(), 100);
  // The folder does not exist, so the write fails. The window has to return false and also turn
  // its status into an error, because the person at the window sees only the status.
  EXPECT_FALSE(window->SavePicture(dir.filePath(QStringLiteral("no/such/folder/track.png"))));
  EXPECT_TRUE(window->StatusIsError()) << "a save that failed says so";
  // Emptied first, so that an image found afterwards can only come from this copy.
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(window->CopyPicture());
  EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
}

// Every refused text must leave an error in the status and start no query. The counter in
// Answering proves the second part, as the status alone could not.
TEST_F(DayWindowsTest, TrackWindowRefusesWhatIsNoCodeAndAsksNothing) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto ranOn = std::make_shared<std::thread::id>();
  TrackWindow window(Answering(calls, ranOn), nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  // Nothing at all, only blanks, one digit too many, a blank inside, and then punctuation, a path,
  // markup and a line break.
  const char* const refused[] = {"", "   ", "1234567", "60 000", "600000;", "../etc", "<b>6</b>", "60000\n1"};
  for (const char* text : refused) {
    window.CodeEdit()->setText(QString::fromUtf8(text));
    // Confirmed with the Return key, so the check runs along the path a typed code takes and not
    // through a direct call of ShowCode.
    QTest::keyClick(window.CodeEdit(), Qt::Key_Return);
    EXPECT_TRUE(window.StatusIsError()) << text;
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("不是股票代码"))) << text << ": " << window.StatusText().toStdString();
  }
  EXPECT_FALSE(window.Busy());
  // Lets pending events run before the count is read, so a query that was queued and not yet
  // started would have a chance to show.
  Settle();
  EXPECT_EQ(calls->load(), 0);
  // A code typed and confirmed is asked for.
  window.CodeEdit()->setText(QStringLiteral(" 300835 "));
  QTest::keyClick(window.CodeEdit(), Qt::Key_Return);
  // Both conditions are needed: the count rises before the result is written, and Busy() alone
  // could be false because nothing had started.
  ASSERT_TRUE(WaitUntil([&] { return calls->load() == 1 && !window.Busy(); }));
  // Blanks around the code are trimmed, while the one inside "60 000" above was refused.
  EXPECT_EQ(window.Code(), "300835");
  EXPECT_FALSE(window.StatusIsError());
}

// The gate holds the query open so that the state in between can be looked at; without it the
// reading text might be gone before the test could see it.
TEST_F(DayWindowsTest, ReadingShowsUntilTheResultComesAndFailuresAreShown) {
  auto gate = std::make_shared<Gate>();
  const QString failure = QStringLiteral("记录文件已损坏");
  // This window asks for its day by itself, unlike TrackWindow, which waits for a code.
  MarketWindow window(
      [gate, failure](std::stop_token stop, journal::MarketDay*, QString* error) {
        // What Wait returns does not matter here: the query fails with the given text either way,
        // whether the gate was opened or the window went away.
        gate->Wait(stop);
        *error = failure;
        return false;
      },
      nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  ASSERT_TRUE(WaitUntil([&] { return gate->entered.load(); }));
  // Has to hold for the whole 200 ms, not just once: neither the text nor Busy() may change while
  // the worker is still inside the query.
  EXPECT_TRUE(HoldsFor([&] { return window.StatusText() == QStringLiteral("读取中…") && window.Busy(); }, 200ms));
  gate->Open();
  ASSERT_TRUE(WaitUntil([&] { return !window.Busy(); }));
  EXPECT_TRUE(window.StatusIsError());
  EXPECT_TRUE(window.StatusText().contains(failure)) << window.StatusText().toStdString();
}

// Runs the same close against all three windows, each with a worker parked in a gate that nobody
// opens. Only the stop request can end that wait, so a close that joined the worker without asking
// it to stop would hang.
TEST_F(DayWindowsTest, ClosingDuringAQueryReturnsPromptlyAndStopsIt) {
  struct Case {
    const char* name;
    // Each factory returns a window that nothing else owns. WA_DeleteOnClose is left alone here,
    // because the window's own deletion on close is part of what is checked.
    std::function<DayWindow*(std::shared_ptr<Gate>)> make;
  };
  const Case cases[] = {
      {"今日市场",
       [](std::shared_ptr<Gate> gate) -> DayWindow* {
         return new MarketWindow([gate](std::stop_token s, journal::MarketDay*, QString*) { return gate->Wait(s); }, nullptr);
       }},
      {"今日提醒",
       [](std::shared_ptr<Gate> gate) -> DayWindow* {
         return new AlertsWindow([gate](std::stop_token s, std::vector<journal::AlertEntry>*, QString*) { return gate->Wait(s); },
                                 {}, nullptr);
       }},
      {"今日轨迹",
       [](std::shared_ptr<Gate> gate) -> DayWindow* {
         auto* w = new TrackWindow(
             [gate](std::stop_token s, const QString&, const QString&, journal::DayTrack*, QString*) { return gate->Wait(s); }, nullptr);
         // Without a code this window starts no query, and the gate would never be entered.
         w->ShowCode(QStringLiteral("600000"));
         return w;
       }},
  };
  for (const Case& c : cases) {
    auto gate = std::make_shared<Gate>();
    // A QPointer turns null when the window is deleted, which is how the test can see that it
    // went.
    QPointer<DayWindow> window = c.make(gate);
    window->show();
    // The close must come in the middle of the query, so the test first waits until the worker is
    // inside the gate.
    ASSERT_TRUE(WaitUntil([&] { return gate->entered.load(); })) << c.name;
    const auto start = std::chrono::steady_clock::now();
    window->close();
    // Deletion on close is a posted event. Delivering it here puts the destructor inside the
    // measured time, where a wait for the worker would show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(window.isNull()) << c.name << ": closed windows go";
    EXPECT_LT(took, kCloseBound) << c.name;
    // Polled, since the worker may notice the stop only after the window is gone. The gate is
    // shared with the query's lambda and so is still there for it to write to.
    EXPECT_TRUE(WaitUntil([&] { return gate->sawStop.load(); })) << c.name << ": the query was told to stop";
  }
}

// Clicks three kinds of row: a stock that is in its list now, one that is not, and an alert
// without a stock. Only the first may move the selection in the main window.
TEST_F(DayWindowsTest, AlertsWindowListsTheDayAndAChosenRowSelectsTheStockWhileItIsListed) {
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  ASSERT_TRUE(dlg.Create());
  Settle();
  CXListCtrl& ranking = *dlg.ListControl(IDC_RANKING_LIST);
  ListViewWidget* view = ranking.View();
  const int keyColumn = view->KeyColumn();
  ASSERT_GE(keyColumn, 0);
  // The code is taken from the live list's row 3, so the test knows which row must be selected
  // later without depending on a particular stock.
  const QString listed = ranking.GetItemText(3, keyColumn);
  ASSERT_FALSE(listed.isEmpty());

  std::vector<journal::AlertEntry> alerts(3);
  alerts[0] = {At(10, 5), "watched", listed, QStringLiteral("某股"), 1004, ListTitle(FeedList::Ranking), 4, "", "", "s0", ""};
  alerts[1] = {At(10, 1), "feed_down", "", "", 0, "", 0, "", "", QStringLiteral("推送中断"), ""};
  alerts[2] = {At(9, 31), "watched", QStringLiteral("688999"), QStringLiteral("已离开"), 1004, ListTitle(FeedList::Ranking), 2,
               "", "", "s2", ""};
  dlg.DayWindows().SetDayQueries({[alerts](std::stop_token, std::vector<journal::AlertEntry>* out, QString*) {
                       *out = alerts;
                       return true;
                     },
                     {}, {}});
  AlertsWindow* window = dlg.DayWindows().OpenAlertsWindow();
  ASSERT_NE(window, nullptr);
  // Opening again hands back the window that is already there.
  EXPECT_EQ(dlg.DayWindows().OpenAlertsWindow(), window) << "one at a time";
  ASSERT_TRUE(WaitUntil([&] { return !window->Busy() && window->Table()->rowCount() == 3; }));
  QTableWidget* table = window->Table();
  EXPECT_EQ(QStringList({Cell(table, 0, 0), Cell(table, 0, 1), Cell(table, 0, 3), Cell(table, 0, 4)}),
            QStringList({"10:05:00", listed, ListTitle(FeedList::Ranking), "4"}));
  EXPECT_EQ(Cell(table, 2, 0), "09:31:00");

  // Starts from a row other than the expected one, so that arriving at row 3 proves the click did
  // it.
  view->SetSelectedRow(0);
  // Item views take their mouse events on the viewport, and visualRect gives its coordinates
  // there; a click sent to the table itself would miss the row.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
  EXPECT_EQ(view->SelectedRow(), 3) << "the stock's row in its list";
  // Moved back to row 0, so that an unwanted selection by either of the next two clicks would be
  // noticed.
  view->SetSelectedRow(0);
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(2, 1)).center());
  EXPECT_EQ(view->SelectedRow(), 0) << "a stock that has left: nothing changes";
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(1, 1)).center());
  EXPECT_EQ(view->SelectedRow(), 0) << "an alert of no stock";
  dlg.DestroyWindow();
}

// Goes through the real context menu of a list: which window opens, which code it gets, and that a
// second request finds the same window again.
TEST_F(DayWindowsTest, ListsMenuOpensTheDayWindowsForTheStockUnderThePointer) {
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  ASSERT_TRUE(dlg.Create());
  Settle();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto ranOn = std::make_shared<std::thread::id>();
  dlg.DayWindows().SetDayQueries({[](std::stop_token, std::vector<journal::AlertEntry>*, QString*) { return true; }, Answering(calls, ranOn),
                     [](std::stop_token, journal::MarketDay* out, QString*) {
                       out->day = QStringLiteral("2026-12-24");
                       return true;
                     }});
  CXListCtrl& list = *dlg.ListControl(IDC_PICK_LIST2);
  ListViewWidget* view = list.View();
  const QString code = list.GetItemText(1, view->KeyColumn());
  // Builds a new menu for each request, as the row under the pointer is bound to it when it is
  // made. Row -1 stands for the empty part of the list. The actions are found by object name, so
  // their shown texts can change freely.
  const auto trigger = [&](int row, const char* name) {
    // The caller owns the menu that CreateContextMenu returns.
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(row));
    auto* action = menu->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  };
  trigger(1, "dayTrackAction");
  QPointer<TrackWindow> track = dlg.Window()->findChild<TrackWindow*>();
  ASSERT_FALSE(track.isNull());
  EXPECT_EQ(track->Code(), code);
  ASSERT_TRUE(WaitUntil([&] { return calls->load() == 1 && !track->Busy(); }));
  EXPECT_TRUE(track->SummaryText().contains(code));

  trigger(-1, "dayTrackAction");  // no row: the same window, waiting for a code
  // Still one window: a request without a row must not open a second one beside the first.
  EXPECT_EQ(dlg.Window()->findChildren<TrackWindow*>().size(), 1);
  trigger(1, "dayMarketAction");
  auto* market = dlg.Window()->findChild<MarketWindow*>();
  ASSERT_NE(market, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !market->Busy(); }));
  EXPECT_NE(ChartOf(market), nullptr);
  // Opened again, the same window reads through the queries of now (a day that moved on).
  dlg.DayWindows().SetDayQueries({{}, {}, [](std::stop_token, journal::MarketDay* out, QString*) {
                       out->day = QStringLiteral("2026-12-25");
                       return true;
                     }});
  trigger(1, "dayMarketAction");
  EXPECT_EQ(dlg.Window()->findChild<MarketWindow*>(), market);
  // Works only because the action makes the window busy before it returns; otherwise the wait
  // would end at once and the status would still be that of the earlier day.
  ASSERT_TRUE(WaitUntil([&] { return !market->Busy(); }));
  EXPECT_TRUE(market->StatusText().contains(QStringLiteral("2026-12-25"))) << market->StatusText().toStdString();
  trigger(1, "dayAlertsAction");
  EXPECT_NE(dlg.Window()->findChild<AlertsWindow*>(), nullptr);
  dlg.DestroyWindow();
  // The track window is a child of the main window and is destroyed along with it.
  EXPECT_TRUE(track.isNull()) << "the day's windows go with the window";
}

// Here the queries are the real ones over SQLite files: first a journal written by Journal itself,
// then the same journal through a replay, and last a path with no file and a file that is no
// database.
TEST_F(DayWindowsTest, JournalQueriesFillTheWindowsAndAJournalTheyCannotReadIsSaidInThem) {
  QTemporaryDir dir;
  std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  // Just after midnight the entries would fall on two days. At 00:01 the login two minutes earlier
  // belongs to the day before; moved on by three minutes, now is 00:04 and the login 00:02.
  if (journal::DayOf(now - 120000) != journal::DayOf(now)) now += 180000;  // every entry on one day
  const QString day = journal::DayOf(now);
  const QString written = dir.filePath(QStringLiteral("journal.sqlite"));
  {
    JournalOptions o;
    o.path = written;
    o.flushEvery = 20ms;
    o.idleLook = 20ms;
    Journal j(o);
    j.Start();
    j.RecordEvent({now - 120000, journal::SessionEvent::Login, QStringLiteral("127.0.0.2")});
    journal::PassEntry pass;
    pass.atMs = now - 90000;
    pass.indexChange = {16.0f, -21.0f, 6.8f, 25.2f};
    pass.labels[static_cast<std::size_t>(StatusLabel::ShIndex)] = QStringLiteral("3201.03 ↑0.50%");
    pass.labels[static_cast<std::size_t>(StatusLabel::Advance)] = QStringLiteral("2100");
    j.RecordPass(pass);
    j.RecordAlert({now - 60000, "watched", "600000", QStringLiteral("浦发银行"), 1004, ListTitle(FeedList::Ranking), 3, "", "", "s", "b"});
    j.RecordAlert({now - 30000, "watched", "300835", QStringLiteral("龙磁科技"), 1000, ListTitle(FeedList::Pick1), 1, "", "", "s", "b"});
    // Stopped before any window opens the file, so that the readers find one pass and two alerts
    // complete.
    j.Stop();
  }
  const QString damaged = dir.filePath(QStringLiteral("damaged.sqlite"));
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // No SQLite header at the start, so the reader cannot take it for a database. The length is
    // checked again at the end.
    f.write(QByteArray(8192, '\x5a'));
  }

  {
    const DayQueries q = JournalDayQueries(written, day);
    AlertsWindow alerts(q.alerts, {}, nullptr);
    alerts.setAttribute(Qt::WA_DeleteOnClose, false);
    MarketWindow market(q.market, nullptr);
    market.setAttribute(Qt::WA_DeleteOnClose, false);
    // Neither window is shown: both start reading without it.
    ASSERT_TRUE(WaitUntil([&] { return !alerts.Busy() && !market.Busy(); }));
    ASSERT_FALSE(alerts.StatusIsError()) << alerts.StatusText().toStdString();
    ASSERT_EQ(alerts.Table()->rowCount(), 2);
    // Recorded second, at 30 seconds before now, and listed first.
    EXPECT_EQ(Cell(alerts.Table(), 0, 1), "300835") << "newest first";
    EXPECT_EQ(Cell(alerts.Table(), 1, 1), "600000");
    ASSERT_FALSE(market.StatusIsError()) << market.StatusText().toStdString();
    EXPECT_TRUE(market.StatusText().contains(QStringLiteral("行情 1 次"))) << market.StatusText().toStdString();
    ASSERT_FALSE(market.Drawn().lines.empty());
    // A single pass gives a line of one run, with nothing to break it.
    EXPECT_EQ(market.Drawn().lines[0].runs.size(), 1u);
  }
  {
    // A window replaying that journal's day shows that day's alerts.
    RecordingPresenter presenter;
    CVennorDlg dlg(presenter);
    // Set before Create, and no SetDayQueries follows: the day's windows must take their journal
    // and their day from the replay.
    dlg.SessionPart().SetReplay(written, day, 1000);
    ASSERT_TRUE(dlg.Create());
    AlertsWindow* alerts = dlg.DayWindows().OpenAlertsWindow();
    ASSERT_TRUE(WaitUntil([&] { return !alerts->Busy(); }));
    EXPECT_EQ(alerts->Table()->rowCount(), 2) << alerts->StatusText().toStdString();
    dlg.DestroyWindow();
  }
  for (const QString& path : {dir.filePath(QStringLiteral("missing.sqlite")), damaged}) {
    const DayQueries q = JournalDayQueries(path, day);
    TrackWindow track(q.track, nullptr);
    track.setAttribute(Qt::WA_DeleteOnClose, false);
    track.ShowCode(QStringLiteral("600000"));
    MarketWindow market(q.market, nullptr);
    market.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(WaitUntil([&] { return !track.Busy() && !market.Busy(); })) << path.toStdString();
    EXPECT_TRUE(track.StatusIsError()) << path.toStdString() << ": " << track.StatusText().toStdString();
    EXPECT_TRUE(market.StatusIsError()) << path.toStdString() << ": " << market.StatusText().toStdString();
    EXPECT_TRUE(track.StatusText().startsWith(QStringLiteral("无法读取今日记录"))) << track.StatusText().toStdString();
  }
  EXPECT_EQ(QFile(damaged).size(), 8192) << "a reader leaves a damaged file as it is";
}

// Each file is one that a plain reader could choke on or wait for. What counts in every case is
// that both windows come to an end while the UI thread keeps running its events.
TEST_F(DayWindowsTest, HostileJournalsEndInTheWindowWithoutHoldingIt) {
  struct Row {
    const char* name;
    // False asks for less, not for the opposite: such a journal may end in an error or in a
    // result, but it must end. For "locked" a further check below demands success.
    bool refused;  // the window must say it cannot read it
  };
  const Row rows[] = {{"view_frame", true}, {"recursive_view", true}, {"instead_of_view", true}, {"control_names", true},
                      {"trigger", true},    {"fifo", true},           {"fifo_wal", true},        {"newer", true},
                      {"huge_payload", false}, {"odd_row", false},  {"locked", false}};
  const QString day = crafted::kCraftedDay.toString(Qt::ISODate);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    // Declared after the folder and before the windows. Destruction runs backwards, so the windows
    // go first, then the lock, and the folder last, when nothing holds its files.
    std::unique_ptr<crafted::Lock> lock;
    // Built here because it depends on the program's own constants: the right application id, but
    // a schema version 7 above the known one, so that the version is what gets it refused.
    if (std::string(row.name) == "newer") {
      crafted::Exec(path, "PRAGMA application_id = " + std::to_string(journal::kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(journal::kSchemaVersion + 7) + "; CREATE TABLE later(x);");
    } else {
      ASSERT_TRUE(crafted::Make(row.name, path));
      if (std::string(row.name) == "locked") lock = std::make_unique<crafted::Lock>(path);
    }
    const DayQueries q = JournalDayQueries(path, day);
    TrackWindow track(q.track, nullptr);
    track.setAttribute(Qt::WA_DeleteOnClose, false);
    track.show();
    track.ShowCode(QStringLiteral("600000"));
    MarketWindow market(q.market, nullptr);
    market.setAttribute(Qt::WA_DeleteOnClose, false);
    market.show();
    if (lock) {
      // The reads wait for the other program's write (the reader's busy wait is seconds long)
      // while the UI thread goes on, and read the day once the write has ended.
      EXPECT_TRUE(HoldsFor([&] { return track.Busy() && market.Busy(); }, 300ms));
      // Has to come before the wait below, which expects both reads to finish.
      lock->Release();
    }
    // The UI thread goes on meanwhile: WaitUntil runs its events.
    ASSERT_TRUE(WaitUntil([&] { return !track.Busy() && !market.Busy(); }, 20s));
    if (row.refused) {
      EXPECT_TRUE(track.StatusIsError()) << track.StatusText().toStdString();
      EXPECT_TRUE(market.StatusIsError()) << market.StatusText().toStdString();
    }
    // The lock object is still there after Release, so it marks this case: once the other write
    // ended, both windows must have read the day without an error.
    if (lock) {
      EXPECT_FALSE(track.StatusIsError()) << track.StatusText().toStdString();
      EXPECT_FALSE(market.StatusIsError()) << market.StatusText().toStdString();
    }
    // Covers the cases that may end either way: whatever the outcome, the reading text must have
    // been replaced.
    EXPECT_NE(track.StatusText(), QStringLiteral("读取中…"));
  }
}

namespace {

// The texts a chart draws, as its scene shows them.
QStringList ChartTexts(QWidget* view) {
  // Reads the texts from the scene as plain text. Had a chart parsed markup, the tags would be
  // missing here and the comparison with the written text would fail. Graphics items are not
  // QObjects, hence the dynamic_cast. A null view gives an empty list.
  QStringList texts;
  if (auto* chartView = qobject_cast<QChartView*>(view))
    for (QGraphicsItem* item : chartView->scene()->items())
      if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text != nullptr && text->isVisible())
        texts << text->toPlainText();
  return texts;
}

}  // namespace

// A name (or any chart text) holding markup shows as written in the day windows and their
// charts, and no file it names is opened.
TEST_F(DayWindowsTest, MarkupInNamesAndChartTextsShowsAsWrittenAndOpensNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString image = dir.filePath(QStringLiteral("p.png"));
  {
    // The file has to exist, so that an attempt to load it would be a real open. Its content need
    // not be an image, as only the opening is counted.
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not read");
  }
  QString problem;
  IDayCharts* charts = LoadDayCharts(&problem);
  ASSERT_NE(charts, nullptr) << problem.toStdString();
  for (const auto& [name, text] : MarkupTexts(image)) {
    SCOPED_TRACE(name);
    // Made anew for each text and after the test's own write to the file, so that write is not in
    // the count.
    FileOpens opens(image);

    // 今日轨迹: the summary line and the chart's title carry the stock's name.
    const QString shownName = text;
    auto* track = new TrackWindow(
        [shownName](std::stop_token, const QString& code, const QString&, journal::DayTrack* out, QString*) {
          *out = HandMadeTrack(code);
          out->name = shownName;
          return true;
        },
        nullptr);
    std::unique_ptr<QWidget> trackOwner(track);
    track->setAttribute(Qt::WA_DeleteOnClose, false);
    track->show();
    ASSERT_TRUE(track->ShowCode(QStringLiteral("600000")));
    ASSERT_TRUE(WaitUntil([&] { return !track->Busy(); }));
    auto* summary = track->findChild<QLabel*>(QStringLiteral("trackSummary"));
    ASSERT_NE(summary, nullptr);
    // A QLabel left at its default guesses from the text whether it is rich text, so a name with
    // tags would be rendered. The format has to be set explicitly.
    EXPECT_EQ(summary->textFormat(), Qt::PlainText);
    EXPECT_TRUE(track->SummaryText().contains(text)) << track->SummaryText().toStdString();
    auto* trackChart = qobject_cast<QChartView*>(track->findChild<QChartView*>());
    ASSERT_NE(trackChart, nullptr);
    // The chart lays its texts out on a later turn of the event loop (later still on a slow
    // machine or under a sanitizer).
    EXPECT_TRUE(WaitUntil([&] {
      // Grabbing paints the window, which pushes the chart to lay out its texts; repeated on each
      // try until the title is there.
      track->grab();
      return ChartTexts(trackChart).contains(track->Drawn().title);
    })) << ChartTexts(trackChart).join(u'|').toStdString();

    // The module itself: title, both axis titles and a line's legend entry.
    QWidget host;
    host.resize(900, 600);
    IDayChartView* view = charts->MakeView(&host);
    // The host has no layout, so the chart gets its size by hand and has room to draw all of its
    // texts.
    view->Widget()->resize(900, 600);
    DayChart chart;
    chart.title = text;
    chart.xFrom = 570;
    chart.xTo = 600;
    chart.left = {text + QStringLiteral(" 左"), 0, 10, false, true};
    chart.right = {text + QStringLiteral(" 右"), 0, 10, false, false};
    chart.hasRight = true;
    chart.lines.push_back({text + QStringLiteral(" 线"), Qt::red, false, {{{575, 1}, {580, 2}}}});
    host.show();
    view->Show(chart);
    // The endings keep the four texts apart, so a missing one points to the title, an axis or the
    // legend.
    const QStringList wanted = {text, text + QStringLiteral(" 左"), text + QStringLiteral(" 右"), text + QStringLiteral(" 线")};
    QStringList drawn;
    // The outcome is not asserted here: the loop below names each text that is missing, which a
    // plain timeout would not.
    WaitUntil([&] {
      host.grab();
      drawn = ChartTexts(view->Widget());
      return std::all_of(wanted.begin(), wanted.end(), [&](const QString& want) { return drawn.contains(want); });
    });
    for (const QString& want : wanted)
      EXPECT_TRUE(drawn.contains(want)) << want.toStdString() << " not in " << drawn.join(u'|').toStdString();

    // 今日提醒: the name's cell.
    std::vector<journal::AlertEntry> alerts(1);
    alerts[0] = {At(10, 5), "watched", QStringLiteral("600000"), text, 1004, ListTitle(FeedList::Ranking), 4, "", "", text, ""};
    AlertsWindow alertsWindow(
        [alerts](std::stop_token, std::vector<journal::AlertEntry>* out, QString*) {
          *out = alerts;
          return true;
        },
        {}, nullptr);
    alertsWindow.setAttribute(Qt::WA_DeleteOnClose, false);
    alertsWindow.show();
    ASSERT_TRUE(WaitUntil([&] { return alertsWindow.findChild<QTableWidget*>()->rowCount() == 1; }));
    EXPECT_EQ(Cell(alertsWindow.findChild<QTableWidget*>(), 0, 2), text);
    // Painted before the count is read, because a picture named in markup might be loaded only
    // when the text is laid out.
    alertsWindow.grab();
    for (QLabel* label : alertsWindow.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // Checked last, after the track window, the chart and the alerts have all been painted with
    // the same text.
    EXPECT_EQ(opens.Count(), 0) << "the image was read";
  }
}
