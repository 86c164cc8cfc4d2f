// SPDX-License-Identifier: GPL-3.0-or-later
// Rows stay with their stock and the ranking sort stays: frames written into the real
// window's lists (as the renderer writes them: redraw off, cells by position, redraw on)
// while the user has selected a row, opened a menu, dragged a column edge or sorted.
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "listactions/ListActions.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"

using namespace apptest;

namespace {

// Writes frames into the lists of the real window and checks that the selection, an open menu, a
// column drag and the ranking sort come through them. Frame() writes cells by their position in
// the list control, while Code() and ShownList read the rows as the view shows them; once a sort
// is on, the two orders differ. Each test therefore sets up its selection, menu, drag or sort
// first, sends frames after it, and compares what the view shows with the codes it sent.
constexpr int kCodeColumn[2] = {0, 1};  // pick lists, ranking list

class ListFollowTest : public WindowTest {
 protected:
  ListViewWidget* View(int id) { return static_cast<ListViewWidget*>(dlg->GetDlgItem(id)); }
  // The comparison gives 0 or 1 and serves as the index: 1 for the ranking list, 0 for a pick
  // list.
  static int CodeColumn(int id) { return kCodeColumn[id == IDC_RANKING_LIST]; }

  // One frame: row r gets codes[r] (and a gain that falls down the rows, as the server sends
  // them); rows past the codes are emptied.
  void Frame(int id, const std::vector<QString>& codes) {
    CXListCtrl& list = *dlg->ListControl(id);
    const bool ranking = id == IDC_RANKING_LIST;
    list.SetRedraw(false);
    for (int r = 0; r < list.GetItemCount(); ++r) {
      const bool filled = r < static_cast<int>(codes.size());
      // Only the pick lists have their surplus rows emptied; in the ranking list these keep their
      // old cells. After a frame of four codes, row 4 still holds its placeholder 300305.
      if (ranking && !filled) continue;
      // Numbers the rows from 01 in the order sent, so sorting by this column ascending gives the
      // server's order back.
      if (ranking) list.SetItemText(r, 0, QString::asprintf("%02d", r + 1));
      list.SetItemText(r, CodeColumn(id), filled ? codes[r] : QString());
      // Row 0 gets 10.00%, row 1 gets 9.50%, and row 19 still has 0.50%, so the gains of twenty
      // rows all differ and stay above zero.
      list.SetItemText(r, ranking ? 4 : 3, filled ? QString::asprintf("%.2f%%", 10.0 - r * 0.5) : QString());
    }
    list.SetRedraw(true);
  }
  // `row` counts the rows as shown, which under a sort is not the row Frame() wrote.
  QString Code(int id, int row) { return ShownList(View(id)).GetItemText(row, CodeColumn(id)); }
  QString Clip() { return QGuiApplication::clipboard()->text(); }
};

// Turns 3 into "600003". The 600 prefix keeps these codes apart from the placeholders, which start
// with 3003.
std::vector<QString> Codes(std::initializer_list<int> numbers) {
  std::vector<QString> out;
  for (int n : numbers) out.push_back(QString::number(600000 + n));
  return out;
}

}  // namespace

TEST_F(ListFollowTest, TheSelectionFollowsItsCodeAndClearsWhenTheCodeLeaves) {
  for (int id : {IDC_PICK_LIST1, IDC_RANKING_LIST}) {
    SCOPED_TRACE(testing::Message() << "list " << id);
    ListViewWidget* view = View(id);
    Frame(id, Codes({1, 2, 3, 4, 5}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->CellRect(2, 2).center());
    ASSERT_EQ(view->SelectedRow(), 2);
    EXPECT_EQ(view->SelectedKey(), "600003");

    // The steps build on each other and must run in this order: the last one only means something
    // because the step before it has lost the selection.
    struct Step { std::vector<QString> codes; int row; };
    const Step steps[] = {{Codes({3, 1, 2, 4, 5}), 0},  // moved up
                          {Codes({1, 2, 4, 5, 3}), 4},  // moved down
                          {Codes({1, 2, 4, 5, 3}), 4},  // stayed
                          {Codes({1, 2, 4, 5, 6}), -1}, // left the list
                          {Codes({3, 1, 2, 4, 5}), -1}};  // back: the selection is gone
    for (const Step& s : steps) {
      Frame(id, s.codes);
      EXPECT_EQ(view->SelectedRow(), s.row);
    }
    // Ctrl+C copies the stock selected, after frames moved it.
    view->setFocus(Qt::TabFocusReason);
    // The steps above ended with no selection, so a new one is made: row 1 holds 600001 at this
    // point.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->CellRect(1, 0).center());
    Frame(id, Codes({2, 3, 1, 4, 5}));
    Frame(id, Codes({3, 2, 1, 4, 5}));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // In the pick lists the code is the first column and follows the line break after the
    // captions; in the ranking list it is the second and follows a tab.
    EXPECT_TRUE(Clip().contains(QStringLiteral("\t600001\t")) || Clip().contains(QStringLiteral("\n600001\t")))
        << Clip().toStdString();
    EXPECT_EQ(view->SelectedRow(), 2);
  }
}

TEST_F(ListFollowTest, TheMenuActsOnTheRowRightClickedWhateverFramesCameSince) {
  ListViewWidget* view = View(IDC_RANKING_LIST);
  Frame(IDC_RANKING_LIST, Codes({829, 7, 15}));
  const QPoint at = view->CellRect(0, 3).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  // sendEvent() returns with the menu still open, so the frames below arrive while it is up.
  QCoreApplication::sendEvent(view->viewport(), &event);
  QMenu* menu = view->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  // Puts 600007, 600008 and 600009 on top in turn, which pushes 600829 from row 0 down to row 1.
  for (int i = 0; i < 3; ++i) Frame(IDC_RANKING_LIST, Codes({7 + i, 829, 15}));
  ASSERT_EQ(Code(IDC_RANKING_LIST, 0), "600009");
  struct Entry { const char16_t* text; const char* copied; };
  // The bare code for the first entry; in a whole row the code stands between two tabs, being the
  // second column.
  const Entry entries[] = {{u"复制代码", "600829"}, {u"复制整行", "\t600829\t"}};
  for (const Entry& e : entries) {
    // Without this reset, an entry that copied nothing would be judged on the text left by the
    // entry before it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QAction* action = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromUtf16(e.text)) action = a;
    ASSERT_NE(action, nullptr);
    // Triggering an action from code does not close the menu, so the same menu serves the next
    // entry and the export.
    action->trigger();
    EXPECT_TRUE(Clip().contains(QLatin1String(e.copied))) << Clip().toStdString();
  }
  // The export writes the list as the menu found it.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("list.csv"));
  dlg->Lists().Actions(FeedList::Ranking)->SetSavePathChooser([&](QWidget*, const QString&) { return path; });
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("导出 CSV…")) a->trigger();
  QFile csv(path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = csv.readAll().split('\n');
  ASSERT_GT(lines.size(), 2);
  EXPECT_TRUE(lines[1].contains("600829")) << lines[1].toStdString();
  EXPECT_EQ(view->SelectedKey(), "600829") << "the right-clicked row was selected and followed";
  // The export keeps the order from when the menu opened, but the selection follows the live list,
  // where 600829 is now second.
  EXPECT_EQ(view->SelectedRow(), 1);
  menu->close();
}

TEST_F(ListFollowTest, TheSortStaysThroughFramesWithItsArrowUntilTheNextClick) {
  ListViewWidget* view = View(IDC_RANKING_LIST);
  const ShownList list(view);
  ListHeaderWidget* header = view->Header();
  // Clicks the middle of the section, away from the edges, where a press would start a width drag.
  auto click = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, header->SectionRect(column).center());
  };
  // The server's order of a frame: gains falling, codes in a scrambled order.
  auto frame = [&](int k) {
    std::vector<QString> codes;
    // 7 and 20 share no factor, so each of the twenty codes comes up exactly once. For k = 1 the
    // rows begin 600001, 600008, 600015, 600002.
    for (int r = 0; r < 20; ++r) codes.push_back(QString::number(600000 + (r * 7 + k) % 20));
    Frame(IDC_RANKING_LIST, codes);
    return codes;
  };
  frame(0);
  EXPECT_FALSE(header->isSortIndicatorShown()) << "no arrow before the first click";

  struct Click { int column; bool ascending; };
  // The direction flips with each click even when the column changes: column 1 comes up descending
  // after column 4 ascending, and column 0 ascending after that.
  const Click clicks[] = {{4, false}, {4, true}, {1, false}, {0, true}};  // the Part's alternation
  for (const Click& c : clicks) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << (c.ascending ? " ascending" : " descending"));
    click(c.column);
    // One click has to last for ten frames, each with the codes in different rows.
    for (int k = 1; k <= 10; ++k) {
      const std::vector<QString> server = frame(k);
      for (int r = 0; r + 1 < list.GetItemCount(); ++r) {
        const QString a = list.GetItemText(r, c.column), b = list.GetItemText(r + 1, c.column);
        // The codes all have six digits, so comparing them as text gives the same order as
        // comparing them as numbers.
        const bool inOrder = c.column == 1 ? (c.ascending ? a <= b : a >= b)
                                           : (c.ascending ? a.toDouble() <= b.toDouble() : a.toDouble() >= b.toDouble());
        if (c.column == 4) {
          ASSERT_TRUE(c.ascending ? a.chopped(1).toDouble() <= b.chopped(1).toDouble() : a.chopped(1).toDouble() >= b.chopped(1).toDouble())
              << "frame " << k << " row " << r;
        } else {
          ASSERT_TRUE(inOrder) << "frame " << k << " row " << r << ": " << a.toStdString() << " " << b.toStdString();
        }
      }
      if (c.column == 0) {
        // By 序号 ascending: the server's order.
        for (int r = 0; r < 20; ++r) ASSERT_EQ(list.GetItemText(r, 1), server[r]) << "frame " << k << " row " << r;
      }
      // Checked after each frame and not just after the click, since a frame must not drop or turn
      // the arrow.
      EXPECT_TRUE(header->isSortIndicatorShown());
      EXPECT_EQ(header->sortIndicatorSection(), c.column);
      EXPECT_EQ(header->sortIndicatorOrder(), c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
  }
  EXPECT_EQ(dlg->Lists().RankingSortState().SortColumn(), 0);
  EXPECT_TRUE(dlg->Lists().RankingSortState().Ascending());
}

TEST_F(ListFollowTest, AFrameDuringAColumnDragChangesNeitherTheDragNorTheSort) {
  ListViewWidget* view = View(IDC_RANKING_LIST);
  ListHeaderWidget* header = view->Header();
  Frame(IDC_RANKING_LIST, Codes({3, 1, 2}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, header->SectionRect(1).center());  // sorted
  const QList<int> before = dlg->Lists().ColumnWidths(FeedList::Ranking);
  const QRect section = header->SectionRect(2);
  // The right edge of a section is where its width is dragged; the press lands there and not on
  // the caption.
  const QPoint edge(section.right(), section.center().y());
  QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
  // A move has no button of its own, hence NoButton, but the left button has to be reported as
  // held for the drag to go on.
  QMouseEvent move1(QEvent::MouseMove, QPointF(edge + QPoint(10, 0)), header->viewport()->mapToGlobal(QPointF(edge + QPoint(10, 0))),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(header->viewport(), &move1);
  Frame(IDC_RANKING_LIST, Codes({1, 2, 3, 4}));  // sorted again inside the frame
  // Measured from the press and not from the first move, so the column ends up 25 wider, not 35.
  QMouseEvent move2(QEvent::MouseMove, QPointF(edge + QPoint(25, 0)), header->viewport()->mapToGlobal(QPointF(edge + QPoint(25, 0))),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(header->viewport(), &move2);
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(25, 0));
  const QList<int> after = dlg->Lists().ColumnWidths(FeedList::Ranking);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[2], before[2] + 25) << "the drag went on through the frame";
  for (int c = 0; c < after.size(); ++c) {
    if (c != 2) {
      EXPECT_EQ(after[c], before[c]) << c;
    }
  }
  // The press and release on the header must not count as a second click, which would have turned
  // the sort to ascending.
  EXPECT_EQ(dlg->Lists().RankingSortState().SortColumn(), 1) << "a drag is no click";
  EXPECT_FALSE(dlg->Lists().RankingSortState().Ascending());
  // Descending by code puts 600004 above the other three codes sent and above the placeholders
  // still in the rows below them.
  EXPECT_EQ(Code(IDC_RANKING_LIST, 0), "600004") << "still sorted by code, descending";

  // The window's widths can be set (a kept state), and a foreign list of them changes nothing wrong.
  QList<int> kept = after;
  kept[0] = 50;
  EXPECT_TRUE(dlg->Lists().SetColumnWidths(FeedList::Ranking, kept));
  EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), kept);
  EXPECT_FALSE(dlg->Lists().SetColumnWidths(FeedList::Ranking, {50, 60})) << "a count other than the list's";
  // The count is right here, so it is the negative widths that get the list refused.
  EXPECT_FALSE(dlg->Lists().SetColumnWidths(FeedList::Ranking, QList<int>(after.size(), -3)));
  // The refused calls must leave the widths as they were, with no part of them applied.
  EXPECT_EQ(dlg->Lists().ColumnWidths(FeedList::Ranking), kept);
  // The ranking list has thirteen columns, 0 to 12, so 13 is the first one out of range.
  EXPECT_FALSE(dlg->Lists().SetRankingSort(13, true));
  // Sets the direction outright, without the flip a header click would make.
  EXPECT_TRUE(dlg->Lists().SetRankingSort(1, true));
  // The frame's fourth record replaced row 3 (300304) in the server's order: the lowest
  // placeholder left is 300305.
  EXPECT_EQ(Code(IDC_RANKING_LIST, 0), "300305");
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}
