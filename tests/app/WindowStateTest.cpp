// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps between runs: the state file read and written, damaged and foreign
// files, and a position moved back onto a screen.
#include <QDialog>
#include <QDir>
#include <QFile>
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

constexpr std::array<int, kFeedListCount> kColumnCounts = {4, 4, 4, 4, 13};

// A window that keeps its state in `path`, built and shown.
std::unique_ptr<CVennorDlg> OpenWindow(RecordingPresenter& presenter, const QString& path) {
  auto dlg = std::make_unique<CVennorDlg>(presenter);
  dlg->StateKeeper().KeepStateIn(path);
  EXPECT_TRUE(dlg->Create());
  Settle();
  return dlg;
}

}  // namespace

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
    const QList<int> widths = {50, 70, 90, 40, 60, 55, 65, 75, 85, 95, 45, 35, 120};
    {
      auto dlg = OpenWindow(presenter, path);
      QDialog* w = dlg->Window();
      w->setGeometry(normal);
      if (c.maximised) w->showMaximized();
      ASSERT_TRUE(WaitUntil([&] { return w->isMaximized() == c.maximised; }));
      auto* view = dynamic_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
      for (int column : {3, 3, 5}) {  // 现价 descending, ascending, then 涨速: descending
        QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(column).center());
        Settle();
      }
      ASSERT_EQ(dlg->Lists().SortColumn(), 5);
      ASSERT_FALSE(dlg->Lists().SortAscending());
      ASSERT_TRUE(dlg->Lists().SetColumnWidths(FeedList::Ranking, widths));
      ASSERT_TRUE(dlg->Lists().SetColumnWidths(FeedList::Pick2, {61, 62, 63, 64}));
      dlg->DestroyWindow();  // the close: the state is written
    }
    ASSERT_TRUE(QFile::exists(path));
    auto dlg = OpenWindow(presenter, path);
    QDialog* w = dlg->Window();
    EXPECT_EQ(w->isMaximized(), c.maximised);
    EXPECT_EQ(w->normalGeometry(), normal);
    if (c.maximised) {
      EXPECT_GT(w->width(), normal.width());
      // The window fills the screen, the lists with it.
      EXPECT_GT(dlg->GetDlgItem(IDC_RANKING_LIST)->width(), 900);
    }
    EXPECT_EQ(dlg->Lists().SortColumn(), 5);
    EXPECT_FALSE(dlg->Lists().SortAscending());
    const ShownList ranking(static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST)));
    for (int r = 0; r + 1 < ranking.GetItemCount(); ++r)
      EXPECT_GE(ranking.GetItemText(r, 5).toDouble(), ranking.GetItemText(r + 1, 5).toDouble()) << r;
    // The next click goes on from the kept direction: ascending.
    auto* view = dynamic_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
    QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(1).center());
    EXPECT_TRUE(dlg->Lists().SortAscending());
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), widths);
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick2), (QList<int>{61, 62, 63, 64}));
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick1), (QList<int>{60, 60, 60, 60}));
    EXPECT_EQ(view->CellRect(0, 1).left(), widths[0]) << "the list paints the kept widths";
    dlg->DestroyWindow();
    ASSERT_TRUE(QFile::remove(path));
  }
}

TEST(WindowStateTest, ADamagedOrForeignFileGivesTheDefaults) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray good =
      R"({"vennorWindowState": 1, "geometry": {"x": 10, "y": 20, "width": 1200, "height": 800}, "maximised": false,
          "rankingSort": {"column": 4, "ascending": false}, "columnWidths": {"pick1": [50, 50, 50, 50]}})";
  struct Case {
    const char* name;
    QByteArray bytes;  // empty with `directory`: a folder at the path
    bool directory = false;
  };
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
    const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + QStringLiteral(".json"));
    if (c.directory) ASSERT_TRUE(QDir().mkpath(path));
    else WriteBytes(path, c.bytes);

    QString problem;
    EXPECT_EQ(ReadWindowState(path, kColumnCounts, &problem), WindowState{});
    EXPECT_FALSE(problem.isEmpty());

    // The window opens as the template has it, says so in one log line, and still closes.
    QFile::remove(log);
    auto dlg = OpenWindow(presenter, path);
    EXPECT_EQ(dlg->Window()->size(), dlg->Window()->minimumSize());
    EXPECT_EQ(dlg->Lists().SortColumn(), 0);
    EXPECT_TRUE(dlg->Lists().SortAscending());
    EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick1), (QList<int>{60, 60, 60, 60}));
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
  QString problem = QStringLiteral("unset");
  const WindowState state = ReadWindowState(path, kColumnCounts, &problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  EXPECT_EQ(state.geometry, QRect(10, 20, 1200, 800));
  EXPECT_EQ(state.sortColumn, 4);
  EXPECT_FALSE(state.sortAscending);
  EXPECT_EQ(state.columnWidths[0], (QList<int>{50, 50, 50, 50}));
  EXPECT_EQ(state.listZoom, 100) << "a file from before the zoom was kept";
  // No file is a first start: the defaults, nothing to report.
  EXPECT_EQ(ReadWindowState(dir.filePath(QStringLiteral("none.json")), kColumnCounts, &problem), WindowState{});
  EXPECT_TRUE(problem.isEmpty());
}

TEST(WindowStateTest, AFolderInTheWayOfTheFileFailsTheWriteAndKeepsNothingHalfWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("window.json"));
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
  WriteBytes(real, "{}");
  const QString node = dir.filePath(QStringLiteral("node"));
  const bool device = ::geteuid() == 0 && ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_TRUE(device || ::mkfifo(QFile::encodeName(node).constData(), 0666) == 0);
  RecordingPresenter presenter;
  for (const QString& target : {real, node}) {
    SCOPED_TRACE(target.toStdString());
    const QString link = dir.filePath(QStringLiteral("window.json"));
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(target, link));
    auto dlg = OpenWindow(presenter, link);
    dlg->DestroyWindow();
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link is kept";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
    if (target == real) {
      EXPECT_TRUE(ReadText(real).contains(QStringLiteral("vennorWindowState"))) << "the target written";
    } else {
      EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode)) << "the node left as it was";
    }
  }
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
}

TEST(WindowStateTest, APositionNoScreenShowsIsMovedOntoOne) {
  const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
  struct Case {
    const char* name;
    QList<QRect> screens;
    QRect geometry;
    QRect expected;
  };
  const Case cases[] = {
      {"on the screen", {left}, QRect(100, 100, 1000, 700), QRect(100, 100, 1000, 700)},
      {"on the second screen", {left, right}, QRect(2000, 50, 1000, 700), QRect(2000, 50, 1000, 700)},
      {"across both", {left, right}, QRect(1500, 50, 1000, 700), QRect(1500, 50, 1000, 700)},
      {"mostly off the right edge, title bar still there", {left}, QRect(1700, 100, 1000, 700), QRect(1700, 100, 1000, 700)},
      {"on a second screen that is gone", {left}, QRect(2000, 50, 1000, 700), QRect(920, 50, 1000, 700)},
      {"far away", {left}, QRect(-40000, 30000, 1000, 700), QRect(0, 380, 1000, 700)},
      {"title bar above the screen", {left}, QRect(100, -300, 1000, 700), QRect(100, 0, 1000, 700)},
      {"only a sliver on the screen", {left}, QRect(1880, 100, 1000, 700), QRect(920, 100, 1000, 700)},
      {"larger than the screen now", {QRect(0, 0, 800, 600)}, QRect(2000, 0, 1200, 900), QRect(0, 0, 800, 600)},
      {"onto the screen it overlaps most", {left, right}, QRect(3150, 900, 1000, 700), QRect(2200, 324, 1000, 700)},
      {"a screen with a panel on top", {QRect(0, 32, 1920, 1048)}, QRect(100, 0, 1000, 700), QRect(100, 32, 1000, 700)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceOnScreens(c.geometry, c.screens), c.expected);
  }
}
