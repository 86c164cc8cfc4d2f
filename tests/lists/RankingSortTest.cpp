// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "QStringPrinter.h"

#include "lists/ListSetup.h"
#include "lists/RankingSort.h"

namespace {

// Checks how clicks on column headers sort the ranking list and how the comparison behind them
// orders two cells. A test fills columns of the set-up list, clicks through one RankingSort, and
// reads the columns back. That object keeps a single direction for all columns and flips it on
// each click, so the number and order of clicks decide the expected result. The comparison itself
// is also called directly, with row positions and a context that carries column, list and
// direction.
class RankingSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpList(list, FeedList::Ranking);
  }
  // Writes `texts` into column `col`, row by row, and numbers the rows in column 0.
  void Fill(int col, const std::vector<QString>& texts) {
    for (int r = 0; r < static_cast<int>(texts.size()); ++r) list.SetItemText(r, col, texts[r]);
  }
  std::vector<QString> Column(int col, int rows = 20) {
    std::vector<QString> v;
    for (int r = 0; r < rows; ++r) v.push_back(list.GetItemText(r, col));
    return v;
  }
  long Click(int col) { return sort.OnColumnClick(list, col); }
  // Compares rows a and b of the list as it stands, in `col`.
  int Compare(int col, int a, int b, bool ascending) {
    // The comparison takes item data as row positions. Giving each row its own index makes a and b
    // name the rows as they stand now, even after a sort.
    for (int r = 0; r < list.GetItemCount(); ++r) list.SetItemData(r, static_cast<std::uint32_t>(r));
    RankingSortContext context{col, &list, ascending};
    // The context travels as an integer, as in a list control's sort callback, and has to stay
    // alive only for this call.
    return CompareRankingRows(a, b, reinterpret_cast<std::intptr_t>(&context));
  }

  ListCtrlModel list;
  RankingSort sort;  // a new window's: ascending, column 0
};

TEST_F(RankingSortTest, FirstClickSortsDescendingThenDirectionsAlternateAcrossColumns) {
  std::vector<QString> change, ratio;
  for (int r = 0; r < 20; ++r) {
    // 7 and 20 share no factor, so no value repeats: row 0 gives -5, row 1 gives 2, row 3 gives
    // -4. Without ties there is just one right order.
    change.push_back(QString::asprintf("%d.00%%", (r * 7) % 20 - 5));  // a permutation of -5..14
    ratio.push_back(QString::number((r * 3) % 20));
  }
  Fill(4, change);
  Fill(6, ratio);
  list.SetItemColors(0, 4, RGB(1, 2, 3), RGB(4, 5, 6));  // marks the row that holds "-5.00%"

  EXPECT_EQ(Click(4), 0);
  EXPECT_EQ(sort.SortColumn(), 4);
  EXPECT_FALSE(sort.Ascending());
  std::vector<QString> got = Column(4);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(got[r], QString::asprintf("%d.00%%", 14 - r));
  EXPECT_EQ(list.GetItemTextColor(19, 4), RGB(1, 2, 3));  // the row moved with its colours
  // The lowest value sat in row 0, so its item data of 0 ends up in row 19.
  EXPECT_EQ(list.GetItemData(19), 0u);                      // and its item data

  // The next click, on another column, takes its turn: ascending.
  Click(6);
  EXPECT_EQ(sort.SortColumn(), 6);
  EXPECT_TRUE(sort.Ascending());
  got = Column(6);
  for (int r = 0; r < 20; ++r) EXPECT_EQ(got[r], QString::number(r));
  // Item data were renumbered before this sort, so they again name pre-sort positions.
  std::vector<bool> seen(20, false);
  // Twenty marks out of twenty mean that each position from 0 to 19 occurs once; at() throws if a
  // value lies outside that range.
  for (int r = 0; r < 20; ++r) seen.at(list.GetItemData(r)) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 20);

  // Third click, so descending again, although the click on this column before it was also
  // descending.
  Click(4);
  EXPECT_FALSE(sort.Ascending());
  EXPECT_EQ(Column(4).front(), "14.00%");
}

TEST_F(RankingSortTest, CodeColumnSortsAsTextHighestFirstOnFirstClick) {
  // As text, "9" sorts after "10"; as numbers it would not.
  Fill(1, {"600000", "000001", "300750", "9", "10", "688981"});
  Click(1);
  const std::vector<QString> top = Column(1, 6);
  // The last two codes come from the set-up rows below the six filled here, which are sorted along
  // with them.
  EXPECT_EQ(top, (std::vector<QString>{"9", "688981", "600000", "300750", "300320", "300319"}));
}

// Each case is compared in both directions, because one result is not always the negative of the
// other. The expected values fit a test of "a <= b gives -1, else 1" when ascending and "a >= b
// gives -1, else 1" when descending. Equal cells pass both tests and give -1 twice; NaN fails both
// and gives 1 twice.
TEST_F(RankingSortTest, CompareTable) {
  struct Case {
    const char* name;
    int col;
    QString t1, t2;
    int ascending, descending;
  } cases[] = {
      {"numbers", 4, "1.5", "2", -1, 1},
      {"equal numbers: -1 both ways", 4, "3", "3.0", -1, -1},
      {"percentage by its number", 4, "10.5%", "9.8%", 1, -1},
      {"'--' is 0", 6, "--", "0", -1, -1},
      {"'--' below one", 6, "--", "1", -1, 1},
      {"empty is 0", 3, "", "-1", 1, -1},
      {"leading blanks skipped", 3, "  7", "6", 1, -1},
      {"NaN gives 1 both ways", 5, "nan", "1", 1, 1},
      {"NaN second gives 1 too", 5, "1", "nan", 1, 1},
      {"text ignores case", 2, "abc", "ABC", -1, -1},
      {"text folds before comparing", 2, "a", "B", -1, 1},
      {"text, longer after shorter", 1, "60", "600", -1, 1},
      {"text, not numbers", 1, "9", "10", 1, -1},
      {"non-ASCII case folding", 2, QStringLiteral("Ä"), QStringLiteral("ä"), -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.SetItemText(0, c.col, c.t1);
    list.SetItemText(1, c.col, c.t2);
    EXPECT_EQ(Compare(c.col, 0, 1, true), c.ascending);
    EXPECT_EQ(Compare(c.col, 0, 1, false), c.descending);
  }
}

TEST_F(RankingSortTest, TextColumnsSortWithoutRegardToCase) {
  Fill(2, {"beta", "Alpha", "GAMMA", "alphA", "Beta"});
  // The filler sorts after the five names, so they stay in the top rows when ascending.
  for (int r = 5; r < 20; ++r) list.SetItemText(r, 2, "zeta");
  Click(0);  // descending
  Click(2);  // ascending
  const std::vector<QString> got = Column(2, 5);
  // Names that differ only in case compare as equal, so their order among themselves is left open.
  for (int r = 0; r < 2; ++r) EXPECT_EQ(got[r].toLower(), "alpha");
  for (int r = 2; r < 4; ++r) EXPECT_EQ(got[r].toLower(), "beta");
  EXPECT_EQ(got[4], "GAMMA");
}

TEST_F(RankingSortTest, CompareReadsCellsAtTheItemDataPositions) {
  list.SetItemText(3, 4, "5");
  list.SetItemText(7, 4, "1");
  RankingSortContext context{4, &list, true};
  // Row 3 holds 5 and row 7 holds 1, so the first argument sorts after the second; swapping the
  // arguments swaps the sign.
  EXPECT_EQ(CompareRankingRows(3, 7, reinterpret_cast<std::intptr_t>(&context)), 1);
  EXPECT_EQ(CompareRankingRows(7, 3, reinterpret_cast<std::intptr_t>(&context)), -1);
}

TEST(RankingSortEmpty, ClickOnAnEmptyListOnlyStoresTheColumnAndInverts) {
  ListCtrlModel empty;
  for (int c = 0; c < 13; ++c) empty.InsertColumn(c, QString::number(c), LVCFMT_CENTER, 60);
  RankingSort sort;
  EXPECT_EQ(sort.OnColumnClick(empty, 7), 0);
  EXPECT_EQ(sort.SortColumn(), 7);
  EXPECT_FALSE(sort.Ascending());
  EXPECT_EQ(empty.GetItemCount(), 0);
}

// Each window has its own direction: a second window's first click sorts descending too.
TEST(RankingSortEmpty, EachOwnerStartsAfresh) {
  ListCtrlModel list;
  list.InsertColumn(0, QStringLiteral("n"), LVCFMT_CENTER, 60);
  RankingSort first, second;
  first.OnColumnClick(list, 0);
  EXPECT_FALSE(first.Ascending());
  second.OnColumnClick(list, 0);
  EXPECT_FALSE(second.Ascending());
}

}  // namespace

// A new frame rewrites the rows in the server's order, and Reapply brings back the order the user
// chose, using the stored column and direction.
TEST_F(RankingSortTest, ReapplyKeepsTheLastSortWithoutFlippingAndAStateIsChecked) {
  std::vector<QString> change;
  for (int r = 0; r < 20; ++r) change.push_back(QString::asprintf("%d.00%%", (r * 7) % 20 - 5));
  Fill(4, change);
  sort.Reapply(list);
  EXPECT_EQ(Column(4), change) << "no click yet: the server's order stays";
  EXPECT_FALSE(sort.Sorted());

  Click(4);  // descending
  Fill(4, change);  // the next frame, in the server's order
  sort.Reapply(list);
  // A second pass over rows already in order has to leave them so.
  sort.Reapply(list);
  EXPECT_TRUE(sort.Sorted());
  EXPECT_FALSE(sort.Ascending()) << "a reapply never flips";
  EXPECT_EQ(list.GetItemText(0, 4), "14.00%");
  EXPECT_EQ(list.GetItemText(19, 4), "-5.00%");

  struct State { int column; bool ok; };
  // Columns 0 to 12 are accepted. A refused state leaves the sort column at its initial 0.
  for (const State& s : {State{-1, false}, State{13, false}, State{0, true}, State{12, true}}) {
    RankingSort state;
    EXPECT_EQ(state.SetState(s.column, true, true), s.ok) << s.column;
    EXPECT_EQ(state.SortColumn(), s.ok ? s.column : 0) << s.column;
  }
  // A kept state (column 4, last sort ascending): the next click sorts descending.
  RankingSort kept;
  ASSERT_TRUE(kept.SetState(4, true, true));
  kept.OnColumnClick(list, 4);
  EXPECT_FALSE(kept.Ascending());
}

// The order a sorting view uses: the click's compare where that orders two keys, equal
// where it gives -1 both ways, and NaN after every number so that the order is strict.
TEST(RankingTextBefore, AgreesWithTheCompareAndIsStrict) {
  struct Case {
    const char* name;
    int col;
    QString t1, t2;
    bool before, after;  // t1 before t2, t2 before t1
  } cases[] = {
      {"numbers", 4, "1.5", "2", true, false},
      {"equal numbers", 4, "3", "3.0", false, false},
      {"percentage by its number", 4, "10.5%", "9.8%", false, true},
      {"'--' is 0", 6, "--", "0", false, false},
      {"empty below one", 3, "", "1", true, false},
      {"NaN after a number", 5, "nan", "1", false, true},
      {"NaN equal to NaN", 5, "nan", "-nan", false, false},
      {"text ignores case", 2, "abc", "ABC", false, false},
      {"text, not numbers", 1, "9", "10", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RankingTextBefore(c.col, c.t1, c.t2), c.before);
    EXPECT_EQ(RankingTextBefore(c.col, c.t2, c.t1), c.after);
  }
}
