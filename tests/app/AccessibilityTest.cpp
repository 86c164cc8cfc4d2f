// SPDX-License-Identifier: GPL-3.0-or-later
// The window as assistive technology reads it through Qt's accessibility layer: the lists as
// Qt's tables with their header captions and cell texts, the titles and labels by their
// texts, the boxes by their captions, and the events a change raises.
#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <limits>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/ControlMap.h"
#include "app/VennorDlg.h"
#include "session/Session.h"
#include "platform/qt/AccessibleEvents.h"
#include "platform/qt/Controls.h"
#include "res/Resources.h"

using namespace apptest;

namespace {

// What our own controls raised (the labels); Qt's item views raise theirs from the model's
// signals, and only while a reader listens on the real bus (the AT-SPI test).
std::vector<std::pair<QAccessible::Event, QObject*>>* g_seen = nullptr;

void Record(QAccessibleEvent* event) {
  if (g_seen != nullptr) g_seen->emplace_back(event->type(), event->object());
}

class AccessibilityTest : public WindowTest {
 protected:
  void TearDown() override {
    if (g_seen != nullptr) {
      SetAccessibleEventObserver(nullptr);
      g_seen = nullptr;
    }
    dlg.reset();
  }
  void Listen() {
    g_seen = &seen;
    SetAccessibleEventObserver(&Record);
  }
  QAccessibleInterface* Of(int id) { return QAccessible::queryAccessibleInterface(dlg->GetDlgItem(id)); }
  ListViewWidget* View(int id) { return static_cast<ListViewWidget*>(dlg->GetDlgItem(id)); }

  // Every header caption and cell text as the table gives them equals what the list shows.
  void ExpectTableShowsTheList(int id) {
    SCOPED_TRACE(testing::Message() << "list " << id);
    const ShownList list(View(id));
    QAccessibleInterface* iface = Of(id);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    QAccessibleTableInterface* table = iface->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), list.GetItemCount());
    ASSERT_EQ(table->columnCount(), list.GetColumnCount());
    // Qt's table: a corner and the (hidden) row headers come first in each line of children.
    const int perLine = list.GetColumnCount() + 1;
    EXPECT_EQ(iface->childCount(), (list.GetItemCount() + 1) * perLine);
    for (int c = 0; c < list.GetColumnCount(); ++c) {
      QAccessibleInterface* header = iface->child(c + 1);
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
      EXPECT_EQ(header->text(QAccessible::Name), list.Columns()[c].caption);
      EXPECT_EQ(table->columnDescription(c), list.Columns()[c].caption);
    }
    for (int r = 0; r < list.GetItemCount(); ++r) {
      for (int c = 0; c < list.GetColumnCount(); ++c) {
        QAccessibleInterface* cell = table->cellAt(r, c);
        ASSERT_NE(cell, nullptr) << r << "," << c;
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->text(QAccessible::Name), list.GetItemText(r, c)) << r << "," << c;
        EXPECT_EQ(cell->parent(), iface);
        EXPECT_EQ(iface->indexOfChild(cell), (r + 1) * perLine + c + 1);
        EXPECT_EQ(iface->child((r + 1) * perLine + c + 1), cell);
        QAccessibleTableCellInterface* cellInfo = cell->tableCellInterface();
        ASSERT_NE(cellInfo, nullptr);
        EXPECT_EQ(cellInfo->rowIndex(), r);
        EXPECT_EQ(cellInfo->columnIndex(), c);
        // Qt hands the header cells to the caller, unregistered: ours to delete.
        const QList<QAccessibleInterface*> headers = cellInfo->columnHeaderCells();
        EXPECT_EQ(headers.size(), 1);
        if (!headers.isEmpty()) {
          EXPECT_EQ(headers[0]->text(QAccessible::Name), list.Columns()[c].caption);
        }
        for (QAccessibleInterface* h : headers) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(h));
      }
    }
    EXPECT_EQ(table->cellAt(list.GetItemCount(), 0), nullptr);
    EXPECT_EQ(table->cellAt(0, list.GetColumnCount()), nullptr);
  }

  std::vector<std::pair<QAccessible::Event, QObject*>> seen;
};

}  // namespace

TEST_F(AccessibilityTest, ListsAreTablesNamedByTheirTitlesWithTheCellsTheyShow) {
  const std::pair<int, const char16_t*> lists[] = {{IDC_PICK_LIST1, u"趋势累计300选股"}, {IDC_PICK_LIST2, u"热点强势抓板"},
                                                   {IDC_PICK_LIST3, u"抄底出票就买"},   {IDC_PICK_LIST4, u"竞价异动选股"},
                                                   {IDC_RANKING_LIST, u"综合Vennor"}};
  for (const auto& [id, title] : lists) {
    EXPECT_EQ(Of(id)->text(QAccessible::Name), QString::fromUtf16(title)) << id;
    ExpectTableShowsTheList(id);
  }

  // After an update, a sort and fewer rows the cells still read what the list shows.
  const ShownList ranking(View(IDC_RANKING_LIST));
  ASSERT_TRUE(dlg->ListControl(IDC_RANKING_LIST)->SetItemText(2, 3, QStringLiteral("123.45")));
  EXPECT_EQ(Of(IDC_RANKING_LIST)->tableInterface()->cellAt(2, 3)->text(QAccessible::Name), "123.45");
  QAccessibleInterface* held = Of(IDC_RANKING_LIST)->tableInterface()->cellAt(0, 1);
  ListHeaderWidget* header = View(IDC_RANKING_LIST)->Header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, header->SectionRect(0).center());
  Settle();
  EXPECT_EQ(ranking.GetItemText(0, 0), "20") << "sorted descending";
  EXPECT_EQ(held->text(QAccessible::Name), ranking.GetItemText(0, 1)) << "a cell held by a reader reads its place";
  ExpectTableShowsTheList(IDC_RANKING_LIST);

  CXListCtrl& pick = *dlg->ListControl(IDC_PICK_LIST4);
  QAccessibleInterface* last = Of(IDC_PICK_LIST4)->tableInterface()->cellAt(3, 0);
  ASSERT_TRUE(pick.SetItemText(3, 0, QStringLiteral("600000")));
  EXPECT_EQ(last->text(QAccessible::Name), "600000");
}

TEST_F(AccessibilityTest, TitlesLabelsBoxesAndTheStripAreNamed) {
  for (FeedList which : kFeedLists) {
    const int id = TitleIdOf(which);
    EXPECT_EQ(Of(id)->role(), QAccessible::StaticText);
    EXPECT_EQ(Of(id)->text(QAccessible::Name), dlg->GetDlgItemText(id)) << id;
  }
  for (int id : {IDC_ADVANCE_COUNT, IDC_DECLINE_COUNT, IDC_UNCHANGED_COUNT, IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT, IDC_SH_CAPTION}) {
    EXPECT_EQ(Of(id)->text(QAccessible::Name), dlg->GetDlgItemText(id)) << id;
    EXPECT_EQ(Of(id)->text(QAccessible::Description), "") << id;
  }
  dlg->SetDlgItemText(IDC_ADVANCE_COUNT, QStringLiteral("1234"));
  EXPECT_EQ(Of(IDC_ADVANCE_COUNT)->text(QAccessible::Name), "1234");

  // The index labels say in words what their colour says.
  struct Trend { float change; const char16_t* word; };
  const Trend trends[] = {{0.02f, u"上涨"}, {-0.5f, u"下跌"}, {0.0f, u"平"}, {std::numeric_limits<float>::quiet_NaN(), u"平"}};
  const int indexLabels[4] = {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX};
  for (const Trend& t : trends) {
    for (int i = 0; i < 4; ++i) {
      dlg->SessionPart().Prepare().Overview().IndexChange()[i] = t.change;
      EXPECT_EQ(Of(indexLabels[i])->text(QAccessible::Description), QString::fromUtf16(t.word)) << t.change << " " << i;
      EXPECT_EQ(Of(indexLabels[i])->text(QAccessible::Name), QString::fromUtf16(kIndexPlaceholder));
    }
  }

  EXPECT_EQ(Of(IDC_ACCOUNT_EDIT)->text(QAccessible::Name), "帐号");
  EXPECT_EQ(Of(IDC_ACCOUNT_EDIT)->text(QAccessible::Value), "你的帐号");
  EXPECT_EQ(Of(IDC_PASSWORD_EDIT)->text(QAccessible::Name), "密码");
  QAccessibleInterface* notice = Of(IDC_NOTICE_EDIT);
  EXPECT_EQ(notice->text(QAccessible::Name), "温馨提示");
  ASSERT_NE(notice->textInterface(), nullptr);
  dlg->SetDlgItemText(IDC_NOTICE_EDIT, QStringLiteral("开盘\r\n注意"));
  EXPECT_EQ(notice->textInterface()->text(0, notice->textInterface()->characterCount()), "开盘\n注意");

  auto* strip = dlg->Window()->findChild<QLabel*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  QAccessibleInterface* stripIface = QAccessible::queryAccessibleInterface(strip);
  EXPECT_EQ(stripIface->text(QAccessible::Name), "连接状态");
  EXPECT_FALSE(strip->text().isEmpty());
  EXPECT_EQ(stripIface->text(QAccessible::Description), strip->text());
}

TEST_F(AccessibilityTest, ChangesReachTheTableAsOneSignalPerBatchAndSelectionIsRead) {
  Listen();
  CXListCtrl& ranking = *dlg->ListControl(IDC_RANKING_LIST);
  ListViewWidget* view = View(IDC_RANKING_LIST);
  QAbstractItemModel* model = view->model();
  ASSERT_NE(model, nullptr);
  std::vector<QRect> changed;  // each dataChanged: columns x rows
  int layouts = 0, resets = 0;
  QObject::connect(model, &QAbstractItemModel::dataChanged, view, [&](const QModelIndex& tl, const QModelIndex& br) {
    changed.push_back(QRect(QPoint(tl.column(), tl.row()), QPoint(br.column(), br.row())));
  });
  QObject::connect(model, &QAbstractItemModel::layoutChanged, view, [&] { ++layouts; });
  QObject::connect(model, &QAbstractItemModel::modelReset, view, [&] { ++resets; });

  ASSERT_TRUE(ranking.SetItemText(5, 2, QStringLiteral("Ardent")));
  EXPECT_EQ(changed, (std::vector<QRect>{QRect(QPoint(2, 5), QPoint(2, 5))}));

  // A batch written with redraw off reaches the view once, when redraw comes back.
  changed.clear();
  ranking.SetRedraw(false);
  for (int r = 0; r < 20; ++r) ranking.SetItemText(r, 4, QStringLiteral("1.00%"));
  EXPECT_TRUE(changed.empty());
  ranking.SetRedraw(true);
  EXPECT_EQ(changed, (std::vector<QRect>{QRect(QPoint(4, 0), QPoint(4, 19))}));
  EXPECT_EQ(Of(IDC_RANKING_LIST)->tableInterface()->cellAt(19, 4)->text(QAccessible::Name), "1.00%");

  // A sort moves rows: one layout change, no reset (the header keeps its widths).
  QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(0).center());
  EXPECT_EQ(layouts, 1);
  EXPECT_EQ(resets, 0);

  // The selected row, and the focused cell while the list has the focus.
  view->setFocus(Qt::TabFocusReason);
  Settle();
  QAccessibleTableInterface* table = Of(IDC_RANKING_LIST)->tableInterface();
  EXPECT_TRUE(table->selectRow(3));
  EXPECT_EQ(view->SelectedRow(), 3);
  EXPECT_EQ(table->selectedRows(), QList<int>{3});
  EXPECT_TRUE(table->cellAt(3, 0)->state().selected);
  EXPECT_FALSE(table->cellAt(2, 0)->state().selected);
  EXPECT_EQ(table->selectedCellCount(), ranking.GetColumnCount());
  EXPECT_EQ(view->currentIndex(), model->index(3, 0)) << "the keyboard's cell, which Qt announces as focused";
  EXPECT_EQ(Of(IDC_RANKING_LIST)->focusChild(), table->cellAt(3, 0));
  EXPECT_EQ(view->SelectedKey(), ShownList(view).GetItemText(3, 1));

  // A label's new text is announced.
  seen.clear();
  dlg->SetDlgItemText(IDC_LIMITUP_COUNT, QStringLiteral("77"));
  bool named = false;
  for (const auto& [type, object] : seen) named |= object == dlg->GetDlgItem(IDC_LIMITUP_COUNT) && type == QAccessible::NameChanged;
  EXPECT_TRUE(named);
}
