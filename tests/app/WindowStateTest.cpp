// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs: the state file read and written, damaged and foreign
// files, and a position moved back onto a screen.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "app/WindowState.h"
#include "platform/Log.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "support/Files.h"

using namespace apptest;

namespace {

using testsupport::ReadText;
using testsupport::WriteBytes;

// Columns per list in FeedList order, with pick1 at index 0 and ranking at index 4.
// ReadWindowState judges the file's column numbers and list lengths against these, so 12 is a good
// ranking column and 13 is refused, and a pick list needs exactly 4 widths.
constexpr std::array<int, kFeedListCount> kColumnCounts = {4, 4, 4, 4, 13};

// A window that keeps its state in `path`, built and shown.
std::unique_ptr<CVennorDlg> OpenWindow(RecordingPresenter& presenter, const QString& path) {
  // A function that returns a value cannot use the ASSERT macros, so a failed Create is recorded
  // here and the caller goes on.
  auto dlg = std::make_unique<CVennorDlg>(presenter);
  // The path is set before Create, because callers expect the kept place, sort and widths to be in
  // effect as soon as this returns.
  dlg->StateKeeper().KeepStateIn(path);
  EXPECT_TRUE(dlg->Create());
  Settle();
  return dlg;
}

}  // namespace

// Each case runs two windows on the same path: the first is changed and closed, and the second may
// know of the changes only through the file.
TEST(WindowStateTest, WhatTheWindowKeepsComesBackAtTheNextStart) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("state/vennor/window.json"));  // folders made on the way
  RecordingPresenter presenter;
  struct Case {
    const char* name;
    bool maximised;
  };
  for (const Case& c : {Case{"normal", false}, Case{"maximised", true}}) {
    SCOPED_TRACE(c.name);
    const QRect normal(40, 30, 1300, 820);
    // One width for each of the 13 ranking columns, all different, so that two swapped or shifted
    // columns would fail the comparison after the restart.
    const QList<int> widths = {50, 70, 90, 40, 60, 55, 65, 75, 85, 95, 45, 35, 120};
    {
      auto dlg = OpenWindow(presenter, path);
      QDialog* w = dlg->Window();
      // The normal place is set before maximising. The file has to carry this rectangle as well as
      // the maximised flag, or the second window would have nothing to go back to when it is
      // restored.
      w->setGeometry(normal);
      if (c.maximised) w->showMaximized();
      // The window system may maximise some time after the request, so the test waits for it. In
      // the normal case the condition holds at once.
      ASSERT_TRUE(WaitUntil([&] { return w->isMaximized() == c.maximised; }));
      auto* view = dynamic_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
      // A header click flips the direction whichever column it lands on. From the default, column
      // 0 ascending, the clicks on 3, 3 and 5 give descending, ascending, descending, so the state
      // to keep is column 5 descending, which differs from the default in both parts.
      for (int column : {3, 3, 5}) {  // 现价 descending, ascending, then 涨速: descending
        // The click is sent to the header's viewport, since that is the widget that gets the mouse
        // events, and the section's rectangle is used in its coordinates.
        QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(column).center());
        Settle();
      }
      ASSERT_EQ(dlg->Lists().SortColumn(), 5);
      ASSERT_FALSE(dlg->Lists().SortAscending());
      ASSERT_TRUE(dlg->Lists().SetColumnWidths(FeedList::Ranking, widths));
      // Pick2 is changed and Pick1 is left alone, so the second window can show that widths are
      // kept for each list separately: 61 to 64 in one, 60 throughout in the other.
      ASSERT_TRUE(dlg->Lists().SetColumnWidths(FeedList::Pick2, {61, 62, 63, 64}));
      dlg->DestroyWindow();  // the close: the state is written
    }
    ASSERT_TRUE(QFile::exists(path));
    auto dlg = OpenWindow(presenter, path);
    QDialog* w = dlg->Window();
    EXPECT_EQ(w->isMaximized(), c.maximised);
    // Checked in both cases: for a maximised window normalGeometry is the place it returns to, not
    // the size it has on the screen.
    EXPECT_EQ(w->normalGeometry(), normal);
    if (c.maximised) {
      EXPECT_GT(w->width(), normal.width());
      // The window fills the screen, the lists with it.
      EXPECT_GT(dlg->GetDlgItem(IDC_RANKING_LIST)->width(), 900);
    }
    EXPECT_EQ(dlg->Lists().SortColumn(), 5);
    EXPECT_FALSE(dlg->Lists().SortAscending());
    const ShownList ranking(static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST)));
    // Neighbouring rows are compared, equal values allowed. Writing the bound as r + 1 < count
    // keeps the last row from being compared with one past the end and lets an empty list through.
    for (int r = 0; r + 1 < ranking.GetItemCount(); ++r)
      EXPECT_GE(ranking.GetItemText(r, 5).toDouble(), ranking.GetItemText(r + 1, 5).toDouble()) << r;
    // The next click goes on from the kept direction: ascending.
    auto* view = dynamic_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
    // The click is on column 1, not on the kept column 5, and still turns descending into
    // ascending: the direction carries over from one column to another.
    QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(1).center());
    EXPECT_TRUE(dlg->Lists().SortAscending());
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), widths);
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick2), (QList<int>{61, 62, 63, 64}));
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick1), (QList<int>{60, 60, 60, 60}));
    // Column 1 begins where column 0 ends, so its left edge must be at 50, the first kept width.
    // This checks the painted list, not just the numbers it reports.
    EXPECT_EQ(view->CellRect(0, 1).left(), widths[0]) << "the list paints the kept widths";
    dlg->DestroyWindow();
    // With the file gone the next case starts from the defaults, and what its second window shows
    // can only come from its own first one.
    ASSERT_TRUE(QFile::remove(path));
  }
}

// Each bad file is tried twice, first through ReadWindowState alone and then through a whole
// window that opens on it and closes again.
TEST(WindowStateTest, ADamagedOrForeignFileGivesTheDefaults) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The sound file that the "cut off" and "huge file" cases are made from. It also holds values at
  // the edge of what is allowed: a column width of 0 and hidden columns listed out of order.
  const QByteArray good =
      R"({"vennorWindowState": 1, "geometry": {"x": 10, "y": 20, "width": 1200, "height": 800}, "maximised": false,
          "rankingSort": {"column": 4, "ascending": false}, "columnWidths": {"pick1": [50, 0, 50, 50]},
          "columnOrder": {"pick1": [3, 2, 1, 0]}, "hiddenColumns": {"ranking": [12, 5]}})";
  struct Case {
    const char* name;
    QByteArray bytes;  // empty with `directory`: a folder at the path
    bool directory = false;
  };
  // Apart from files that are no state file at all, a case carries one fault. In "huge file"
  // spaces after the JSON are legal, so only the size can be the reason to refuse it. "binary"
  // gives its length of 5 because the text starts with a zero byte, which would otherwise end it.
  const Case cases[] = {
      {"not JSON", "geometry=10,20,1200,800"},
      {"cut off", good.left(good.size() / 2)},
      {"empty", ""},
      {"a JSON array", "[1, 2, 3]"},
      {"another program's JSON", R"({"geometry": {"x": 1, "y": 1, "width": 900, "height": 700}})"},
      {"a later format", R"({"vennorWindowState": 2})"},
      {"format as text", R"({"vennorWindowState": "1"})"},
      {"geometry a text", R"({"vennorWindowState": 1, "geometry": "10,20,1200,800"})"},
      {"width a text", R"({"vennorWindowState": 1, "geometry": {"x": 1, "y": 1, "width": "900", "height": 700}})"},
      {"height missing", R"({"vennorWindowState": 1, "geometry": {"x": 1, "y": 1, "width": 900}})"},
      {"width not whole", R"({"vennorWindowState": 1, "geometry": {"x": 1, "y": 1, "width": 900.5, "height": 700}})"},
      {"absurd width", R"({"vennorWindowState": 1, "geometry": {"x": 1, "y": 1, "width": 1e9, "height": 700}})"},
      {"zero height", R"({"vennorWindowState": 1, "geometry": {"x": 1, "y": 1, "width": 900, "height": 0}})"},
      {"absurd position", R"({"vennorWindowState": 1, "geometry": {"x": -1e12, "y": 1, "width": 900, "height": 700}})"},
      {"maximised a number", R"({"vennorWindowState": 1, "maximised": 1})"},
      {"sort column a text", R"({"vennorWindowState": 1, "rankingSort": {"column": "3", "ascending": true}})"},
      {"sort column past the list", R"({"vennorWindowState": 1, "rankingSort": {"column": 13, "ascending": true}})"},
      {"sort column negative", R"({"vennorWindowState": 1, "rankingSort": {"column": -1, "ascending": true}})"},
      {"negative width", R"({"vennorWindowState": 1, "columnWidths": {"pick1": [60, -5, 60, 60]}})"},
      {"absurd width", R"({"vennorWindowState": 1, "columnWidths": {"ranking": [40,60,80,60,60,60,60,60,60,60,60,60,1e7]}})"},
      {"too few widths", R"({"vennorWindowState": 1, "columnWidths": {"pick3": [60, 60]}})"},
      {"widths an object", R"({"vennorWindowState": 1, "columnWidths": {"pick3": {"a": 1}}})"},
      {"zoom between steps", R"({"vennorWindowState": 1, "listZoom": 95})"},
      {"zoom past the steps", R"({"vennorWindowState": 1, "listZoom": 400})"},
      {"zoom a text", R"({"vennorWindowState": 1, "listZoom": "110"})"},
      {"order a column twice", R"({"vennorWindowState": 1, "columnOrder": {"pick1": [0, 1, 1, 3]}})"},
      {"order past the list", R"({"vennorWindowState": 1, "columnOrder": {"pick1": [0, 1, 2, 4]}})"},
      {"order too short", R"({"vennorWindowState": 1, "columnOrder": {"ranking": [0, 1, 2]}})"},
      {"order a text", R"({"vennorWindowState": 1, "columnOrder": "pick1"})"},
      {"every column hidden", R"({"vennorWindowState": 1, "hiddenColumns": {"pick2": [0, 1, 2, 3]}})"},
      {"a column hidden twice", R"({"vennorWindowState": 1, "hiddenColumns": {"pick2": [1, 1]}})"},
      {"a hidden column past the list", R"({"vennorWindowState": 1, "hiddenColumns": {"ranking": [13]}})"},
      {"a hidden column negative", R"({"vennorWindowState": 1, "hiddenColumns": {"ranking": [-1]}})"},
      {"huge file", good + QByteArray(kMaxWindowStateBytes, ' ')},
      {"binary", QByteArray("\x00\xff\xfe{\x01", 5)},
      {"a directory", "", true},
  };
  const QString log = dir.filePath(QStringLiteral("vennor.log"));
  const QString oldLog = LogFilePath();
  SetLogFile(log);
  RecordingPresenter presenter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name becomes its file name, "cut off" giving cut_off.json, so no case reads a
    // file that another case's window wrote on closing.
    const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + QStringLiteral(".json"));
    if (c.directory) ASSERT_TRUE(QDir().mkpath(path));
    else WriteBytes(path, c.bytes);

    QString problem;
    // The result is compared with a whole default state, so nothing half read may remain: where
    // the width is a text, the good x and y of 1 must not come through either.
    EXPECT_EQ(ReadWindowState(path, kColumnCounts, &problem), WindowState{});
    EXPECT_FALSE(problem.isEmpty());

    // The window opens as the template has it, says so in one log line, and still closes.
    QFile::remove(log);
    auto dlg = OpenWindow(presenter, path);
    // The default size is also the smallest the window allows, so equality here means that no size
    // was taken from the file.
    EXPECT_EQ(dlg->Window()->size(), dlg->Window()->minimumSize());
    EXPECT_EQ(dlg->Lists().SortColumn(), 0);
    EXPECT_TRUE(dlg->Lists().SortAscending());
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick1), (QList<int>{60, 60, 60, 60}));
    // The log was removed just before this window opened, so the count covers this window alone:
    // the fault is reported once, not once for each list or entry.
    EXPECT_EQ(ReadText(log).count(QStringLiteral(" ignored: ")), 1) << ReadText(log).toStdString();
    dlg->DestroyWindow();
    // The close writes a sound file in its place, except over a folder, which stays.
    EXPECT_EQ(QFileInfo(path).isDir(), c.directory);
    EXPECT_EQ(ReadText(log).count(QStringLiteral("cannot keep")), c.directory ? 1 : 0);
    EXPECT_TRUE(presenter.shown.empty()) << "no message box";
  }
  SetLogFile(oldLog);

  // The reference file reads, so the cases above fail for their one fault.
  const QString path = dir.filePath(QStringLiteral("good.json"));
  WriteBytes(path, good);
  // Starts with a text in it, so that finding it empty afterwards proves a good read clears the
  // message and does not merely leave it alone.
  QString problem = QStringLiteral("unset");
  const WindowState state = ReadWindowState(path, kColumnCounts, &problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(state.geometry, QRect(10, 20, 1200, 800));
  EXPECT_EQ(state.sortColumn, 4);
  EXPECT_FALSE(state.sortAscending);
  EXPECT_EQ(state.columnWidths[0], (QList<int>{50, 0, 50, 50}));
  EXPECT_EQ(state.columnOrder[0], (QList<int>{3, 2, 1, 0}));
  // The file has 12 before 5: hidden columns are a set and come back sorted, while columnOrder
  // above keeps the file's sequence, since there the sequence is the meaning.
  EXPECT_EQ(state.hiddenColumns[4], (QList<int>{5, 12}));
  EXPECT_EQ(state.listZoom, 100) << "a file from before the zoom was kept";
  // What is written reads back as it was.
  const QString again = dir.filePath(QStringLiteral("again.json"));
  ASSERT_TRUE(WriteWindowState(again, state, &problem)) << problem.toStdString();
  // The state written differs from the defaults in place, sort, widths, order and hidden columns,
  // so an entry lost on either the writing or the reading side would show here.
  EXPECT_EQ(ReadWindowState(again, kColumnCounts, &problem), state);
  // No file is a first start: the defaults, nothing to report.
  EXPECT_EQ(ReadWindowState(dir.filePath(QStringLiteral("none.json")), kColumnCounts, &problem), WindowState{});
  EXPECT_TRUE(problem.isEmpty());
}

TEST(WindowStateTest, AFolderInTheWayOfTheFileFailsTheWriteAndKeepsNothingHalfWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("window.json"));
  // mkpath makes a folder under the very name the state file should have, so the write has nowhere
  // to put its result. No window is built in this test, hence no EnsureApp.
  ASSERT_TRUE(QDir().mkpath(path));
  QString problem;
  EXPECT_FALSE(WriteWindowState(path, WindowState{}, &problem));
  EXPECT_FALSE(problem.isEmpty());
  EXPECT_TRUE(QFileInfo(path).isDir());
}

// The state file may be a link (dotfiles kept elsewhere): its target is written when it is a
// regular file, and nothing is written through it otherwise; a node of the test's own stands
// for a device.
TEST(WindowStateTest, TheCloseWritesThroughALinkOnlyToARegularFile) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString real = dir.filePath(QStringLiteral("dotfiles/window.json"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("dotfiles"))));
  // The content lacks the vennorWindowState entry, so finding that word in the target later proves
  // that the close wrote it.
  WriteBytes(real, "{}");
  const QString node = dir.filePath(QStringLiteral("node"));
  // Making a character device takes root, and may be refused even then. The flag records which
  // kind of node was made, for the check after the close.
  const bool device = ::geteuid() == 0 && ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // mkfifo is called only when there is no device. A fifo with nobody at its other end blocks a
  // plain open, so with this node the test also needs the window to start and close without
  // waiting on it.
  ASSERT_TRUE(device || ::mkfifo(QFile::encodeName(node).constData(), 0666) == 0);
  RecordingPresenter presenter;
  for (const QString& target : {real, node}) {
    SCOPED_TRACE(target.toStdString());
    const QString link = dir.filePath(QStringLiteral("window.json"));
    // Takes away the link of the round before, not its target; QFile::link does not replace an
    // existing name.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(target, link));
    auto dlg = OpenWindow(presenter, link);
    dlg->DestroyWindow();
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link is kept";
    struct stat st {};
    // lstat looks at the target itself. Had the close renamed a new file over the node, the type
    // seen here would be a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
    if (target == real) {
      EXPECT_TRUE(ReadText(real).contains(QStringLiteral("vennorWindowState"))) << "the target written";
    } else {
      EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode)) << "the node left as it was";
    }
  }
  // Temporary files with a leading dot are listed only when QDir::Hidden is given; without it this
  // check would pass whatever was left behind.
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
}

// The framed window must lie wholly on one screen's available area.
TEST(WindowStateTest, APositionNoScreenShowsIsMovedOntoOne) {
  const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
  // Margins are left, top, right, bottom: the second frame has a 30 pixel title bar and 4 pixels
  // on the other sides.
  const QMargins none, frame(4, 30, 4, 4);
  struct Case {
    const char* name;
    QList<QRect> screens;
    QMargins frame;
    // This and `expected` are the inner area without the frame; the frame is added around it
    // before it is held against a screen.
    QRect geometry;
    QRect expected;
  };
  // On the 1920x1080 screen with the frame, the inner 1000x700 may go from x 4 to 1920 - 4 - 1000
  // = 916 and from y 30 to 1080 - 4 - 700 = 376, the limits that recur below. Across both screens
  // the framed window covers 424 pixels of the left one and 584 of the right, so it goes right, to
  // 1920 + 4 = 1924. Larger than an 800x600 screen, it is cut to 792x566, the room inside the
  // frame.
  const Case cases[] = {
      {"on the screen", {left}, frame, QRect(100, 100, 1000, 700), QRect(100, 100, 1000, 700)},
      {"on the second screen", {left, right}, frame, QRect(2000, 50, 1000, 700), QRect(2000, 50, 1000, 700)},
      {"across both: onto the one it overlaps most", {left, right}, frame, QRect(1500, 50, 1000, 700), QRect(1924, 50, 1000, 700)},
      {"mostly off the right edge", {left}, frame, QRect(1700, 100, 1000, 700), QRect(916, 100, 1000, 700)},
      {"on a second screen that is gone", {left}, frame, QRect(2000, 50, 1000, 700), QRect(916, 50, 1000, 700)},
      {"far away", {left}, frame, QRect(-40000, 30000, 1000, 700), QRect(4, 376, 1000, 700)},
      {"title bar above the screen", {left}, frame, QRect(100, 10, 1000, 700), QRect(100, 30, 1000, 700)},
      {"without a frame the client may touch the top", {left}, none, QRect(100, 0, 1000, 700), QRect(100, 0, 1000, 700)},
      {"frame edge off the left", {left}, frame, QRect(2, 100, 1000, 700), QRect(4, 100, 1000, 700)},
      {"strip below the screen", {left}, frame, QRect(100, 400, 1000, 700), QRect(100, 376, 1000, 700)},
      {"larger than the screen now", {QRect(0, 0, 800, 600)}, frame, QRect(2000, 0, 1200, 900), QRect(4, 30, 792, 566)},
      {"onto the screen it overlaps most", {left, right}, frame, QRect(3150, 900, 1000, 700), QRect(2196, 320, 1000, 700)},
      {"a screen with a panel on top", {QRect(0, 32, 1920, 1048)}, frame, QRect(100, 0, 1000, 700), QRect(100, 62, 1000, 700)},
      // The issue's window: kept on 1400x850 and restored on 1366x768 under a 40 pixel panel.
      {"from a larger screen", {QRect(0, 0, 1366, 728)}, frame, QRect(20, 20, 1400, 850), QRect(4, 30, 1358, 694)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceOnScreens(c.geometry, c.frame, c.screens), c.expected);
  }
}

// Screens from 1024x600 to 3840x2160 at scale factors 1, 1.5 and 2 (their areas in logical
// pixels, a panel taken off), and windows kept on smaller, larger and vanished screens:
// the framed result always lies on the screen, keeps its size unless larger than the room,
// and stays where it was when it was already wholly on the screen.
TEST(WindowStateTest, AKeptWindowFitsEveryScreenItComesBackOn) {
  const QSize screens[] = {{1024, 600}, {1280, 720}, {1366, 768}, {1440, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  const double scales[] = {1, 1.5, 2};
  const QMargins frames[] = {QMargins(), QMargins(4, 30, 4, 4), QMargins(1, 24, 1, 1)};
  struct Kept {
    const char* name;
    QRect geometry;  // the framed window's inner area as it was kept
  };
  const Kept kept[] = {
      {"from a smaller screen", QRect(60, 40, 900, 520)},
      {"from the issue's 1400x850 screen", QRect(20, 20, 1400, 850)},
      {"from a 4K screen", QRect(200, 150, 3000, 1900)},
      {"from a vanished screen on the right", QRect(4000, 100, 1100, 700)},
      {"from a vanished screen above", QRect(300, -1500, 1100, 700)},
      {"at the top left corner", QRect(0, 0, 700, 500)},
  };
  // Seven screens, three scales, three frames and six kept places make 378 placements; the trace
  // names the one that failed.
  for (const QSize& physical : screens) {
    for (double scale : scales) {
      // Fractions are dropped: 1366x768 at 1.5 is 910x512, and 1024x600 at 2 is 512x300, the
      // smallest tried.
      const QSize logical(static_cast<int>(physical.width() / scale), static_cast<int>(physical.height() / scale));
      const QRect area(0, 28, logical.width(), logical.height() - 28);  // a panel on top
      for (const QMargins& frame : frames) {
        for (const Kept& k : kept) {
          SCOPED_TRACE(testing::Message() << physical.width() << "x" << physical.height() << " at " << scale << ", frame top "
                                          << frame.top() << ", " << k.name);
          const QRect placed = PlaceOnScreens(k.geometry, frame, {area});
          EXPECT_TRUE(area.contains(placed.marginsAdded(frame)));
          const QSize room = area.marginsRemoved(frame).size();
          // Width and height are limited separately. On the 512x300 screen the area is 512x272, a
          // 4, 30, 4, 4 frame leaves 504x238, and a kept 900x520 comes back as just that.
          EXPECT_EQ(placed.size(), k.geometry.size().boundedTo(room));
          // The frame counts too. On 1920x1080 at scale 1 the place at y 40 stays put without a
          // frame, but under a 30 pixel title bar it would reach up to y 10, into the panel, and
          // so may be moved.
          if (area.contains(k.geometry.marginsAdded(frame))) {
            EXPECT_EQ(placed, k.geometry);
          }
        }
      }
    }
  }
}

// The real window: a kept place larger than the screen and partly off it comes back whole on it.
TEST(WindowStateTest, ARealWindowKeptOnALargerScreenOpensWithinThisOne) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("window.json"));
  // The file is sound, so the window must adapt this place rather than fall back to the defaults.
  WriteBytes(path, R"({"vennorWindowState": 1, "geometry": {"x": 300, "y": 20, "width": 2400, "height": 1500}})");
  RecordingPresenter presenter;
  auto dlg = OpenWindow(presenter, path);
  QDialog* w = dlg->Window();
  const QRect area = w->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(w->frameGeometry())) << "frame " << w->frameGeometry().width() << "x" << w->frameGeometry().height();
  EXPECT_LE(w->width(), area.width());
  // Holds where the test's screen has less than 2400 pixels of width to give; on a wider one the
  // window could keep its kept width.
  EXPECT_LT(w->width(), 2400);
  // The status strip is on the screen with the rest.
  const QLabel* strip = dlg->Client()->findChild<QLabel*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  // The strip's position is relative to its parent, while the screen's area is in global
  // coordinates, hence mapToGlobal. The strip sits at the bottom of the client, so it would be the
  // first thing lost if the height were not cut.
  EXPECT_TRUE(area.contains(QRect(strip->mapToGlobal(QPoint(0, 0)), strip->size())));
  dlg->DestroyWindow();
}
