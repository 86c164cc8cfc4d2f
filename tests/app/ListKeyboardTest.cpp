// SPDX-License-Identifier: GPL-3.0-or-later
// The lists with the keyboard: Tab reaches them, the keys move the selected row and the column
// focus, F9 sorts the ranking list by the focused column, Enter stays the window's OK.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"

using namespace apptest;

namespace {

// Drives the dialog's lists with synthetic key presses and checks the selected row, the column
// focus, the sort and the painted image. SetUp activates the window because Key sends its press to
// the application's focus widget, which exists only in an active window. Key looks that widget up
// anew for every press and settles events afterwards, so a test gives a list the focus first and
// can check the result straight after each key.
class ListKeyboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    dlg->Window()->activateWindow();
    Settle();
  }
  ListViewWidget* View(int id) { return static_cast<ListViewWidget*>(dlg->GetDlgItem(id)); }
  void Key(int key) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    Settle();
  }

};

}  // namespace

TEST_F(ListKeyboardTest, TabReachesEachListAndTheKeysMoveTheSelectedRow) {
  ASSERT_EQ(QApplication::focusWidget(), dlg->GetDlgItem(IDC_ACCOUNT_EDIT));
  for (int id : {IDC_PASSWORD_EDIT, IDC_LOGIN_BUTTON, IDC_RANKING_LIST, IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4}) {
    Key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dlg->GetDlgItem(id)) << id;
  }
  EXPECT_EQ(View(IDC_PICK_LIST4)->SelectedRow(), -1) << "focus alone selects nothing";

  // Both lists must still have no selected row here, since the first Down is expected to land on
  // row 0.
  for (int id : {IDC_RANKING_LIST, IDC_PICK_LIST3}) {
    SCOPED_TRACE(id);
    ListViewWidget* view = View(id);
    view->setFocus(Qt::TabFocusReason);
    Settle();
    const int last = view->Model()->GetItemCount() - 1;
    // A page is one row less than fits under the header, and at least 1: room for 5 rows gives a
    // page of 4.
    const int page = std::max(1, (view->height() - view->HeaderHeight()) / view->RowHeight() - 1);
    struct Move { Qt::Key key; int row; };
    // Each move starts from the row the one before left, so the order matters. With last 19 and
    // page 4 the rows run 0, 1, 0, 0, 19, 19, 15, 0, 4, 8; the repeated 0 and 19 show that the
    // ends clamp and don't wrap.
    const Move moves[] = {{Qt::Key_Down, 0},  {Qt::Key_Down, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 0},
                          {Qt::Key_End, last}, {Qt::Key_Down, last}, {Qt::Key_PageUp, std::max(0, last - page)},
                          {Qt::Key_Home, 0},  {Qt::Key_PageDown, std::min(last, page)}, {Qt::Key_PageDown, std::min(last, 2 * page)}};
    for (const Move& m : moves) {
      Key(m.key);
      EXPECT_EQ(view->SelectedRow(), m.row) << QTest::toString(m.key);
    }
    // A page move keeps the selected row in view.
    Key(Qt::Key_Home);
    Key(Qt::Key_PageDown);
    EXPECT_TRUE(view->rect().contains(view->CellRect(view->SelectedRow(), 0))) << view->SelectedRow();
  }
}

TEST_F(ListKeyboardTest, F9SortsTheRankingListByTheFocusedColumn) {
  ListViewWidget* view = View(IDC_RANKING_LIST);
  // Reads cells in the order shown, where a sort is visible; the list's store keeps the server's
  // order.
  const ShownList list(view);
  view->setFocus(Qt::TabFocusReason);
  Settle();
  EXPECT_EQ(view->FocusColumn(), 0);
  Key(Qt::Key_Left);
  EXPECT_EQ(view->FocusColumn(), 0) << "no column left of the first";
  Key(Qt::Key_F9);  // "序号", the run's first sort: descending, as a first click
  EXPECT_EQ(dlg->Lists().SortColumn(), 0);
  EXPECT_EQ(list.GetItemText(0, 0), "20");
  Key(Qt::Key_Right);
  Key(Qt::Key_Right);
  Key(Qt::Key_Left);
  EXPECT_EQ(view->FocusColumn(), 1);
  Key(Qt::Key_F9);  // "代码": the shared direction turns ascending
  EXPECT_EQ(dlg->Lists().SortColumn(), 1);
  EXPECT_EQ(list.GetItemText(0, 1), "300301");
  EXPECT_EQ(list.GetItemText(19, 1), "300320");
  for (int i = 0; i < 20; ++i) Key(Qt::Key_Right);
  EXPECT_EQ(view->FocusColumn(), list.GetColumnCount() - 1) << "stops at the last column";

  // F9 in a pick list reaches no sort.
  View(IDC_PICK_LIST1)->setFocus(Qt::TabFocusReason);
  Settle();
  const QString before = dlg->ListControl(IDC_PICK_LIST1)->GetItemText(0, 0);
  Key(Qt::Key_F9);
  EXPECT_EQ(dlg->ListControl(IDC_PICK_LIST1)->GetItemText(0, 0), before);
  // Still the ranking list's column from the F9 before.
  EXPECT_EQ(dlg->Lists().SortColumn(), 1);
}

TEST_F(ListKeyboardTest, EnterInAListIsTheWindowsOkCommand) {
  View(IDC_PICK_LIST2)->setFocus(Qt::TabFocusReason);
  Settle();
  Key(Qt::Key_Down);
  // Down must leave the window open, or the check after Return would prove nothing.
  ASSERT_TRUE(dlg->Window()->isVisible());
  QTest::keyClick(View(IDC_PICK_LIST2), Qt::Key_Return);
  Settle();
  EXPECT_FALSE(dlg->Window()->isVisible());
  EXPECT_EQ(dlg->Window()->result(), IDOK);
}

TEST_F(ListKeyboardTest, AListLooksAsBeforeOnceFocusAndSelectionAreGone) {
  ListViewWidget* view = View(IDC_RANKING_LIST);
  const QImage before = view->grab().toImage();
  view->setFocus(Qt::TabFocusReason);
  Settle();
  Key(Qt::Key_Right);
  Key(Qt::Key_Down);
  const QImage focused = view->grab().toImage();
  EXPECT_NE(focused, before) << "the selected row and the column focus show while focused";
  view->SetSelectedRow(-1);
  // Selection and focus each leave their own mark in the image, so both have to go. The column
  // focus is never moved back from column 1, so the images match only if it isn't painted without
  // the focus.
  dlg->GetDlgItem(IDC_ACCOUNT_EDIT)->setFocus(Qt::TabFocusReason);
  Settle();
  EXPECT_EQ(view->grab().toImage(), before);
}
