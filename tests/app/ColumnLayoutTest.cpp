// SPDX-License-Identifier: GPL-3.0-or-later
// The lists' columns in the real window: they fill a list made wider (a dragged width stays
// as the user left it), they hide, show and move on screen while the cells stay in their
// list's columns, 恢复默认布局 brings the template's columns and window size back, and all of
// it comes back in a new window.
#include <QAction>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"

using namespace apptest;

namespace {

// Drives the list columns of the real window through the user's own gestures (header drags, menu
// actions, resizes, arrow keys) and compares the widths the header shows with the view's own and
// dragged widths. The fixture opens the window on a state file in a temporary directory, so
// closing it and opening another one shows what is kept. The long test is one chain of steps on
// one window: each step starts from what the step before left, and after each the fit of all five
// lists is checked. The other two tests start fresh and cover refused changes, keyboard travel and
// a state file written by hand.
constexpr int kListIds[] = {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4, IDC_RANKING_LIST};
// The ranking list's thirteen own widths in the list's column order, 780 pixels together. Room in
// a wider list is added to the shown widths only, so these numbers are expected back unchanged
// after a resize.
const QList<int> kRankingGiven = {40, 60, 80, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60};

// The cast is unchecked, so `id` must be one of the list controls. The view belongs to the window:
// a pointer kept across Reopen() would dangle.
ListViewWidget* View(CVennorDlg& dlg, int id) { return static_cast<ListViewWidget*>(dlg.GetDlgItem(id)); }

// Entry c stands for the list's column c, so the result can be compared entry by entry with
// ColumnWidths() and DraggedWidths(). A hidden column gives 0.
QList<int> Shown(const ListViewWidget* view) {
  QList<int> widths;
  for (int c = 0; c < view->Header()->count(); ++c) widths.append(view->Header()->isSectionHidden(c) ? 0 : view->Header()->sectionSize(c));
  return widths;
}

// What holds for every list at any time: a dragged column is as wide as the user left it,
// every other shown column at least its own width, and when the own widths leave room the
// shown columns end at the list's right edge, the room shared by the undragged columns in
// proportion to their widths (to the pixel of rounding).
void ExpectColumnsFit(CVennorDlg& dlg) {
  for (int id : kListIds) {
    SCOPED_TRACE(testing::Message() << "list " << id);
    const ListViewWidget* view = View(dlg, id);
    // A 0 in `dragged` marks a column the user has not dragged; a positive entry is the width that
    // must be on screen.
    const QList<int> own = view->ColumnWidths(), dragged = view->DraggedWidths(), shown = Shown(view);
    // The loops below index all three lists with one counter. This assertion leaves only the
    // helper, so a caller that must stop has to ask HasFatalFailure().
    ASSERT_EQ(own.size(), shown.size());
    int ownSum = 0, flexibleOwn = 0, shownSum = 0;
    for (int c = 0; c < own.size(); ++c) {
      // A hidden column counts in no sum, so its width becomes room for the others: with one 60
      // pixel ranking column hidden, the own widths shrink from 780 to 720.
      if (view->Header()->isSectionHidden(c)) continue;
      ownSum += own[c];
      shownSum += shown[c];
      if (dragged[c] > 0) {
        EXPECT_EQ(shown[c], dragged[c]) << "dragged column " << c;
      } else {
        flexibleOwn += own[c];
        EXPECT_GE(shown[c], own[c]) << c;
      }
    }
    const int room = view->viewport()->width();
    // The second condition covers a list whose shown columns were all dragged: nothing may stretch
    // then, and the share below would divide by zero.
    if (room > ownSum && flexibleOwn > 0) {
      EXPECT_EQ(shownSum, room) << "the columns end at the list's edge";
      for (int c = 0; c < own.size(); ++c) {
        if (view->Header()->isSectionHidden(c) || dragged[c] > 0) continue;
        // With no column dragged and a viewport of 1180, the ranking list has 1180 - 780 = 400
        // pixels to share; its 80 pixel column gets 400 * 80 / 780, about 41, and shows about 121
        // wide.
        const double share = double(room - ownSum) * own[c] / flexibleOwn;
        // Widths are whole pixels, so the tolerance grows with the number of columns: 14 pixels
        // for the thirteen ranking columns, 5 for the four of a pick list.
        EXPECT_NEAR(shown[c] - own[c], share, 1.0 + own.size()) << "column " << c;
      }
    } else {
      for (int c = 0; c < own.size(); ++c) {
        if (!view->Header()->isSectionHidden(c)) {
          EXPECT_EQ(shown[c], own[c]) << "no room to share, column " << c;
        }
      }
    }
  }
}

// A press, moves with the button held, and a release on the header's viewport.
void DragOnHeader(ListHeaderWidget* header, QPoint from, QPoint to) {
  // Both points are in the coordinates of the header's viewport, the widget that receives the
  // mouse events.
  QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 4; ++i) {
    const QPointF at = QPointF(from) + QPointF(to - from) * i / 4.0;
    // Built by hand so that the move carries the left button as held, which is what makes it a
    // drag. A way of 40 pixels is walked as 10, 20, 30 and 40, so the release at `to` adds no
    // movement of its own.
    QMouseEvent move(QEvent::MouseMove, at, header->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &move);
  }
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, to);
  Settle();
}

// Searches by object name, which does not depend on the caption shown. Only the menu's own actions
// are looked at, not those of submenus, and the result is null when none has the name.
QAction* FindAction(QMenu* menu, const QString& name) {
  for (QAction* a : menu->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

// A row written as the renderer writes it: by the list's columns, whatever the screen shows.
void WriteRankingRow(CVennorDlg& dlg, int row, const QString& code) {
  CXListCtrl& list = *dlg.ListControl(IDC_RANKING_LIST);
  // Redraw is off during the writes so that no half-written row is painted; it has to be turned on
  // again, or the list stays as it was on screen.
  list.SetRedraw(false);
  list.SetItemText(row, 1, code);
  list.SetItemText(row, 5, QStringLiteral("1.23%"));
  list.SetRedraw(true);
}

// Each test gets its own directory and window. Open() may be called again within a test once the
// old window is gone, and it then finds the state file the old one left.
class ColumnLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_dir.isValid());
    Open();
  }
  void Open() {
    dlg = std::make_unique<CVennorDlg>(presenter);
    // Named before Create(), so the window is built knowing where its layout is kept. The path is
    // the same for each Open() of a test, which links one window to the next.
    dlg->StateKeeper().KeepStateIn(m_dir.filePath(QStringLiteral("window.json")));
    ASSERT_TRUE(dlg->Create());
    Settle();
  }
  void Reopen() {
    // The old window has to be closed and destroyed before the next one opens, since both use the
    // same state file and what the close keeps is what the new window is to read.
    dlg->DestroyWindow();
    dlg.reset();
    Open();
  }
  void Resize(QSize size) {
    dlg->Window()->resize(size);
    // A resize may reach a window late, so the size is awaited before Settle() lets the lists lay
    // out and paint.
    ASSERT_TRUE(WaitUntil([&] { return dlg->Window()->size() == size; }));
    Settle();
  }
  // Looked up afresh at each call, because Reopen() replaces the window and its views.
  ListViewWidget* Ranking() { return View(*dlg, IDC_RANKING_LIST); }

  // Members are destroyed in reverse order, so the window goes first, while the presenter it was
  // given and the directory of its state file still exist.
  QTemporaryDir m_dir;
  RecordingPresenter presenter;
  std::unique_ptr<CVennorDlg> dlg;
};

}  // namespace

// One window through the steps a trader takes, in order; after each the columns fit.
TEST_F(ColumnLayoutTest, ColumnsFitHideShowMoveAndComeBack) {
  // Taken before the first step: the resizes add to it, and the restored layout is measured
  // against it.
  const QSize opening = dlg->Window()->size();
  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<void()> check;
  };
  int draggedWidth = 0;
  // The order is part of the test. The drag sets the width that later steps compare with, and the
  // reopening step expects the maximised window, the hidden column 5 and the order 1, 0, 2 that
  // the steps before it made.
  const Step steps[] = {
      {"at the opening size the columns have their widths", [] {},
       [&] {
         EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), kRankingGiven);
         EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Pick1), (QList<int>{60, 60, 60, 60}));
       }},
      {"made wider, the lists' columns share the room",
       [&] { Resize(opening + QSize(400, 100)); },
       [&] {
         EXPECT_GT(Shown(Ranking())[2], 80) << "名称 grew";
         EXPECT_GT(Shown(View(*dlg, IDC_PICK_LIST1))[0], 60);
         EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), kRankingGiven) << "the own widths stay";
       }},
      {"a dragged edge keeps its width", [&] {
         // QRect::right() is the section's last pixel, near enough to its edge to grab it for
         // resizing; a press in the middle would move the column instead.
         const QRect section = Ranking()->Header()->SectionRect(2);
         DragOnHeader(Ranking()->Header(), QPoint(section.right(), section.center().y()),
                      QPoint(section.right() + 40, section.center().y()));
         // Read from the screen, not computed as old width plus 40, so the check does not depend
         // on where exactly the edge was grabbed.
         draggedWidth = Shown(Ranking())[2];
       },
       [&] {
         EXPECT_GT(draggedWidth, 80);
         EXPECT_EQ(Ranking()->DraggedWidths()[2], draggedWidth);
       }},
      {"wider still, the dragged column stays as it was left",
       [&] { Resize(opening + QSize(700, 100)); },
       [&] { EXPECT_EQ(Shown(Ranking())[2], draggedWidth); }},
      {"maximised, the columns fill the screen-wide list", [&] {
         dlg->Window()->showMaximized();
         ASSERT_TRUE(WaitUntil([&] { return dlg->Window()->isMaximized(); }));
         Settle();
       },
       [&] { EXPECT_EQ(Shown(Ranking())[2], draggedWidth); }},
      {"涨速 hidden from the header's menu", [&] {
         // The caller owns the menu. It is never popped up: the action is triggered directly, and
         // a checked action means that its column is shown.
         std::unique_ptr<QMenu> menu(Ranking()->CreateHeaderMenu());
         QAction* column = FindAction(menu.get(), QStringLiteral("column5Action"));
         ASSERT_NE(column, nullptr);
         EXPECT_TRUE(column->isChecked());
         column->trigger();
         Settle();
       },
       [&] {
         EXPECT_EQ(Ranking()->HiddenColumns(), QList<int>{5});
         EXPECT_TRUE(Ranking()->CellRect(0, 5).isEmpty() || Ranking()->CellRect(0, 5).width() == 0);
         WriteRankingRow(*dlg, 0, QStringLiteral("600519"));
         EXPECT_EQ(dlg->ListControl(IDC_RANKING_LIST)->GetItemText(0, 5), "1.23%") << "a hidden column's cells are still written";
       }},
      {"代码 dragged to the far left", [&] {
         ListHeaderWidget* header = Ranking()->Header();
         const QRect code = header->SectionRect(1), first = header->SectionRect(0);
         // Dropped two pixels inside the first section, so column 1 lands before column 0.
         DragOnHeader(header, code.center(), QPoint(first.left() + 2, first.center().y()));
       },
       [&] {
         // ColumnOrder() names the list's columns from left to right as shown: {1, 0, 2} means
         // that column 1 stands at the first place.
         EXPECT_EQ(Ranking()->ColumnOrder().mid(0, 3), (QList<int>{1, 0, 2}));
         EXPECT_EQ(Ranking()->CellRect(0, 1).left(), 0) << "代码 shows first";
         WriteRankingRow(*dlg, 0, QStringLiteral("000001"));
         EXPECT_EQ(dlg->ListControl(IDC_RANKING_LIST)->GetItemText(0, 1), "000001") << "the list's column 1 is still the code";
         EXPECT_EQ(ShownList(Ranking()).GetItemText(0, 1), "000001");
         EXPECT_EQ(dlg->Lists().SortColumn(), 0) << "a move is no heading click";
       }},
      {"kept across a close and a new window", [&] { Reopen(); },
       [&] {
         EXPECT_TRUE(dlg->Window()->isMaximized());
         EXPECT_EQ(Ranking()->HiddenColumns(), QList<int>{5});
         EXPECT_EQ(Ranking()->ColumnOrder().mid(0, 3), (QList<int>{1, 0, 2}));
         EXPECT_EQ(Ranking()->DraggedWidths()[2], draggedWidth);
         EXPECT_EQ(Shown(Ranking())[2], draggedWidth);
         EXPECT_EQ(Ranking()->DraggedWidths()[0], 0) << "the undragged still share the room";
       }},
      {"涨速 shown again", [&] {
         std::unique_ptr<QMenu> menu(Ranking()->CreateHeaderMenu());
         FindAction(menu.get(), QStringLiteral("column5Action"))->trigger();
         Settle();
       },
       [&] {
         EXPECT_TRUE(Ranking()->HiddenColumns().isEmpty());
         EXPECT_GE(Shown(Ranking())[5], 60);
       }},
      {"恢复默认布局 from a list's menu", [&] {
         // Column 5 was shown again in the step before, so another column is hidden here to give
         // the restore something to bring back. The menu is a pick list's while the changes are
         // the ranking list's: restoring works on the whole window.
         ASSERT_TRUE(Ranking()->SetColumnHidden(7, true));
         std::unique_ptr<QMenu> menu(View(*dlg, IDC_PICK_LIST2)->CreateContextMenu(0));
         QAction* restore = FindAction(menu.get(), QStringLiteral("restoreLayoutAction"));
         ASSERT_NE(restore, nullptr);
         restore->trigger();
         ASSERT_TRUE(WaitUntil([&] { return !dlg->Window()->isMaximized(); }));
         Settle();
       },
       [&] {
         EXPECT_EQ(dlg->Window()->size(), opening);
         EXPECT_TRUE(dlg->Window()->screen()->availableGeometry().contains(dlg->Window()->frameGeometry()));
         for (int id : kListIds) {
           EXPECT_TRUE(View(*dlg, id)->HiddenColumns().isEmpty()) << id;
           const QList<int> order = View(*dlg, id)->ColumnOrder();
           for (int c = 0; c < order.size(); ++c) EXPECT_EQ(order[c], c) << id;
           EXPECT_EQ(View(*dlg, id)->DraggedWidths(), QList<int>(order.size(), 0)) << id;
         }
         EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), kRankingGiven);
       }},
      {"the defaults are what the next window opens with", [&] { Reopen(); },
       [&] {
         EXPECT_FALSE(dlg->Window()->isMaximized());
         EXPECT_EQ(dlg->Window()->size(), opening);
         EXPECT_EQ(Ranking()->ColumnOrder()[0], 0);
         EXPECT_EQ(Ranking()->DraggedWidths(), QList<int>(13, 0));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    step.check();
    ExpectColumnsFit(*dlg);
    // A failed ASSERT inside a step's lambda leaves only that lambda. The later steps build on
    // this one, so the run ends here.
    if (HasFatalFailure()) return;
  }
}

// The last shown column cannot go, from the menu or otherwise; the keyboard's column skips
// hidden ones and follows the order shown.
TEST_F(ColumnLayoutTest, OneColumnStaysAndTheKeyboardGoesAsShown) {
  ListViewWidget* pick = View(*dlg, IDC_PICK_LIST1);
  EXPECT_TRUE(pick->SetColumnHidden(1, true));
  EXPECT_TRUE(pick->SetColumnHidden(2, true));
  EXPECT_TRUE(pick->SetColumnHidden(0, true));
  EXPECT_FALSE(pick->SetColumnHidden(3, true)) << "the last one shown";
  // The pick lists have columns 0 to 3.
  EXPECT_FALSE(pick->SetColumnHidden(4, true)) << "no such column";
  std::unique_ptr<QMenu> menu(pick->CreateHeaderMenu());
  EXPECT_FALSE(FindAction(menu.get(), QStringLiteral("column3Action"))->isEnabled());
  EXPECT_TRUE(FindAction(menu.get(), QStringLiteral("column0Action"))->isEnabled());
  EXPECT_EQ(Shown(pick)[3], pick->viewport()->width()) << "the one column fills the list";
  pick->ResetColumns();

  // The first order lacks column 3; the second names column 1 twice and lacks column 2.
  EXPECT_FALSE(pick->SetColumnOrder({0, 1, 2})) << "not each column once";
  EXPECT_FALSE(pick->SetColumnOrder({0, 1, 1, 3}));
  ASSERT_TRUE(pick->SetColumnOrder({3, 2, 0, 1}));
  ASSERT_TRUE(pick->SetColumnHidden(2, true));
  pick->setFocus();
  // Shown: 涨幅 (3), 代码 (0), 名称 (1); 收益 (2) hidden. Hiding 代码 above moved the
  // keyboard's column to 涨幅, the one left.
  ASSERT_EQ(pick->FocusColumn(), 3);
  QTest::keyClick(pick, Qt::Key_Left);
  EXPECT_EQ(pick->FocusColumn(), 3) << "the leftmost";
  QTest::keyClick(pick, Qt::Key_Right);
  EXPECT_EQ(pick->FocusColumn(), 0);
  QTest::keyClick(pick, Qt::Key_Right);
  EXPECT_EQ(pick->FocusColumn(), 1) << "past the hidden 收益";
  QTest::keyClick(pick, Qt::Key_Right);
  EXPECT_EQ(pick->FocusColumn(), 1) << "the rightmost";
  // The keyboard's column stood on 1, the rightmost, so hiding it leaves 0 as the nearest shown
  // column.
  ASSERT_TRUE(pick->SetColumnHidden(1, true));
  EXPECT_EQ(pick->FocusColumn(), 0) << "off a column that goes";
}

// A state file of the earlier form (every width written as the header showed it) still reads:
// a width the template has shares the room, another is kept.
TEST_F(ColumnLayoutTest, AnEarlierStateFileStillReads) {
  // Closed before the file is written, so that nothing this window keeps at its close can replace
  // the text below.
  dlg->DestroyWindow();
  dlg.reset();
  QFile file(m_dir.filePath(QStringLiteral("window.json")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"vennorWindowState": 1, "geometry": {"x": 50, "y": 60, "width": 1500, "height": 900}, "maximised": false,
                 "columnWidths": {"ranking": [40, 60, 120, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60]}})");
  file.close();
  Open();
  // Only column 2 differs from the template (120 against 80), so it alone counts as dragged; the
  // twelve equal widths read as 0. The window of 1500 pixels leaves room for them to grow.
  QList<int> dragged(13, 0);
  dragged[2] = 120;
  EXPECT_EQ(Ranking()->DraggedWidths(), dragged);
  EXPECT_EQ(Shown(Ranking())[2], 120);
  EXPECT_GT(Shown(Ranking())[1], 60) << "the others share the room";
  // The file says nothing of order or hidden columns, so the template's order and all columns are
  // expected.
  EXPECT_EQ(Ranking()->ColumnOrder()[0], 0);
  EXPECT_TRUE(Ranking()->HiddenColumns().isEmpty());
  ExpectColumnsFit(*dlg);
}
