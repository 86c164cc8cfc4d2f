// SPDX-License-Identifier: GPL-3.0-or-later
// Sorting the ranking list by clicking the real header of the real widget.
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "res/resource.h"
#include "lists/RankingSort.h"
#include "platform/qt/Controls.h"

using namespace apptest;

namespace {

void ClickHeading(ListViewWidget* view, int column) {
  const QRect section = view->Header()->SectionRect(column);
  ASSERT_FALSE(section.isEmpty());
  QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, section.center());
  Settle();
}

// Every row still carries the colours of the placeholder row it came from: the number in
// its first column says which (odd numbers were even rows: green on dark grey).
void ExpectRowsKeepTheirColours(const ShownList& list) {
  for (int r = 0; r < list.GetItemCount(); ++r) {
    const int number = list.GetItemText(r, 0).toInt();
    const bool wasEven = (number - 1) % 2 == 0;
    EXPECT_EQ(list.GetItemText(r, 1), QString::asprintf("3003%02d", number)) << r;
    for (int c = 0; c < list.GetColumnCount(); ++c) {
      EXPECT_EQ(list.GetItemTextColor(r, c), wasEven ? RGB(0, 205, 0) : RGB(255, 0, 0)) << r << "," << c;
      EXPECT_EQ(list.GetItemBkColor(r, c), wasEven ? RGB(229, 229, 229) : RGB(240, 240, 240)) << r << "," << c;
    }
  }
}

}  // namespace

TEST(SortClickTest, HeadingClicksSortDescendingThenAscending) {
  EnsureApp();
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  ASSERT_TRUE(dlg.Create());
  Settle();
  auto* view = dynamic_cast<ListViewWidget*>(dlg.GetDlgItem(IDC_RANKING_LIST));
  ASSERT_NE(view, nullptr);
  const ShownList list(view);

  ClickHeading(view, 0);  // "序号", first click of the run: descending
  EXPECT_EQ(dlg.Lists().SortColumn(), 0);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(list.GetItemText(r, 0), QString::asprintf("%02d", 20 - r));
  ExpectRowsKeepTheirColours(list);
  // The widget paints the new order: the top row is now the red one.
  const QImage image = view->viewport()->grab().toImage();
  const QRect top = view->CellRect(0, 1);
  EXPECT_EQ(PixelAt(image, top.left() + 1, top.top() + 1), RGB(240, 240, 240));

  ClickHeading(view, 0);  // second click: ascending
  for (int r = 0; r < 20; ++r) EXPECT_EQ(list.GetItemText(r, 0), QString::asprintf("%02d", r + 1));
  ExpectRowsKeepTheirColours(list);

  ClickHeading(view, 1);  // "代码", another column takes its turn: descending
  EXPECT_EQ(dlg.Lists().SortColumn(), 1);
  EXPECT_EQ(list.GetItemText(0, 1), "300320");
  EXPECT_EQ(list.GetItemText(19, 1), "300301");
  ExpectRowsKeepTheirColours(list);

  // A press on one section released on another is no click.
  const QRect s2 = view->Header()->SectionRect(2), s3 = view->Header()->SectionRect(3);
  QTest::mousePress(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, s2.center());
  QTest::mouseRelease(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, s3.center());
  Settle();
  EXPECT_EQ(dlg.Lists().SortColumn(), 1);
  EXPECT_EQ(list.GetItemText(0, 1), "300320");
}
