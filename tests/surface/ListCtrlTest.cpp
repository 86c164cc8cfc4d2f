// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "surface/ListCtrl.h"

namespace {

// Checks the list model's cell bounds, default colours and sorting. Each test starts from
// MakeList, which writes the row number as text into column 0, so a row can still be recognised
// after it has moved. The sort tests also store that number as item data, which is what the
// compare callbacks receive.
ListCtrlModel MakeList(int rows, int cols) {
  ListCtrlModel list;
  for (int c = 0; c < cols; ++c) list.InsertColumn(c, QString::number(c), LVCFMT_CENTER, 60);
  for (int r = 0; r < rows; ++r) list.InsertItem(r, QString::number(r));
  return list;
}

TEST(ListCtrlModel, BoundsRules) {
  ListCtrlModel list = MakeList(6, 4);
  EXPECT_EQ(list.InsertItem(-1, "x"), -1);
  EXPECT_EQ(list.GetItemCount(), 6);
  // With 6 rows and 4 columns, (5, 3) is the last valid cell; row 6 and column 4 are one past the
  // end.
  struct Case { int row, col; bool ok; } cases[] = {
      {0, 0, true}, {5, 3, true}, {6, 0, false}, {0, 4, false}, {-1, 0, false}, {0, -1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(list.SetItemText(c.row, c.col, "v"), c.ok) << c.row << "," << c.col;
    EXPECT_EQ(list.SetItemColors(c.row, c.col, RGB(1, 2, 3), RGB(4, 5, 6)), c.ok);
  }
  EXPECT_EQ(list.GetItemText(5, 3), "v");
  EXPECT_EQ(list.GetItemTextColor(5, 3), RGB(1, 2, 3));
  EXPECT_EQ(list.GetItemBkColor(0, 0), RGB(4, 5, 6));
  // The loop coloured only (0, 0) and (5, 3), so this cell still has its defaults.
  EXPECT_EQ(list.GetItemTextColor(1, 1), kWindowTextColor);  // new rows: window colours
  EXPECT_EQ(list.GetItemBkColor(1, 1), kWindowColor);
}

// Answers at random: no consistent order, yet the sort must end and keep every row once.
int RandomCompare(std::intptr_t, std::intptr_t, std::intptr_t param) {
  auto* rng = reinterpret_cast<std::mt19937*>(param);
  // The remainder 0, 1 or 2 becomes -1, 0 or 1.
  return static_cast<int>((*rng)() % 3) - 1;
}

TEST(ListCtrlModel, SortWithInconsistentCompareKeepsEveryRowOnce) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(42);
  for (int n : {0, 1, 2, 3, 20, 257}) {
    ListCtrlModel list = MakeList(n, 2);
    for (int r = 0; r < n; ++r) {
      // Text, item data and colours all encode the starting row, so any of them left behind by the
      // sort shows up below.
      list.SetItemData(r, static_cast<std::uint32_t>(r));
      list.SetItemColors(r, 1, RGB(r, 0, 0), RGB(0, r, 0));
    }
    ASSERT_TRUE(list.SortItems(RandomCompare, reinterpret_cast<std::intptr_t>(&rng)));
    // A row that appears twice makes the set smaller than n, and so reveals a lost one too.
    std::set<QString> seen;
    for (int r = 0; r < n; ++r) {
      const QString text = list.GetItemText(r, 0);
      seen.insert(text);
      const int original = text.toInt();
      // A row moves with its colours and item data.
      EXPECT_EQ(list.GetItemTextColor(r, 1), RGB(original, 0, 0));
      EXPECT_EQ(list.GetItemData(r), static_cast<std::uint32_t>(original));
    }
    EXPECT_EQ(static_cast<int>(seen.size()), n);
  }
}

TEST(ListCtrlModel, CompareSeesPreSortPositions) {
  ListCtrlModel list = MakeList(5, 1);
  for (int r = 0; r < 5; ++r) list.SetItemData(r, static_cast<std::uint32_t>(r));
  // Descending by the text found at the row's original position.
  auto cmp = [](std::intptr_t a, std::intptr_t b, std::intptr_t p) -> int {
    auto* l = reinterpret_cast<ListCtrlModel*>(p);
    // Item data serves as a row index into the list being sorted, so the result is right only if
    // rows stay put until the last compare. For a = 4 and b = 1, 4 >= 1 gives -1 and row 4 goes
    // first.
    return l->GetItemText(static_cast<int>(a), 0).toInt() >= l->GetItemText(static_cast<int>(b), 0).toInt() ? -1 : 1;
  };
  list.SortItems(cmp, reinterpret_cast<std::intptr_t>(&list));
  // Texts 0 to 4 come out as 4, 3, 2, 1, 0.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(list.GetItemText(r, 0), QString::number(4 - r));
}

}  // namespace
