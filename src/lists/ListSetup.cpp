// SPDX-License-Identifier: GPL-3.0-or-later
#include "lists/ListSetup.h"

#include <QStringList>

namespace {

// Fills an empty list control with columns and placeholder rows. SetUpList picks the ranking or
// pick-list layout, inserts its columns, then adds the rows and paints each through ColorRow. The
// renderer later overwrites these cells but inserts no rows, so the row counts here cap how many
// records a list can show.
struct ListShape {
  int rows;
  const char* gain;    // placeholder texts of the pick lists' "收益" and "涨幅"
  const char* change;
};

void InsertPickColumns(IListCtrl& list) {
  const QStringList captions = {QStringLiteral("代码"), QStringLiteral("名称"), QStringLiteral("收益"),
                                QStringLiteral("涨幅")};
  for (int i = 0; i < captions.size(); ++i) list.InsertColumn(i, captions[i], LVCFMT_CENTER, 60);
}

void InsertRankingColumns(IListCtrl& list) {
  struct Col { const char16_t* caption; int width; };
  static constexpr Col cols[] = {{u"序号", 40}, {u"代码", 60}, {u"名称", 80}, {u"现价", 60}, {u"涨幅", 60},
                                 {u"涨速", 60}, {u"量比", 60}, {u"主力", 60}, {u"机构", 60}, {u"加油", 60},
                                 {u"多空", 60}, {u"累计", 60}, {u"抓牛", 60}};
  int i = 0;
  for (const Col& c : cols) {
    list.InsertColumn(i, QString::fromUtf16(c.caption), LVCFMT_CENTER, c.width);
    ++i;
  }
}

// Colours follow the row's parity, not its figures: row 0 gets the fall pair, row 1 the rise pair.
// Ranking column 5 keeps them, since the renderer skips it when colouring.
void ColorRow(IListCtrl& list, int row, int columns) {
  const bool even = row % 2 == 0;
  for (int c = 0; c < columns; ++c)
    list.SetItemColors(row, c, even ? kFallText : kRiseText, even ? kFallBk : kRiseBk);
}

}  // namespace

void SetUpList(IListCtrl& list, FeedList which) {
  const bool ranking = which == FeedList::Ranking;
  list.SetRedraw(false);
  list.SetHeaderTextColor(ranking ? kRankingHeaderColor : kPickHeaderColor);
  if (ranking) InsertRankingColumns(list);
  else InsertPickColumns(list);
  list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  list.HideScrollBars();
  // Read after the columns are inserted; on the still empty control the count would be 0 and
  // ColorRow would paint nothing.
  const int columns = list.GetColumnCount();

  if (ranking) {
    static const char16_t* const texts[] = {u"Kelvaro", u"888.88", u"10.03%", u"8.8%", u"38", u"1888",
                                            u"288",     u"588",    u"99",     u"987",  u"100"};
    for (int r = 0; r < 20; ++r) {
      list.InsertItem(r, QString::asprintf("%02d", r + 1));
      list.SetItemText(r, 1, QString::asprintf("3003%02d", r + 1));
      // Columns 0 and 1 are already filled, so the eleven texts land in columns 2 to 12.
      int c = 2;
      for (const char16_t* t : texts) list.SetItemText(r, c++, QString::fromUtf16(t));
      ColorRow(list, r, columns);
    }
  } else {
    static const ListShape shapes[] = {{6, "12.01%", "10.01%"}, {6, "12.02%", "10.02%"},
                                       {4, "12.03%", "10.03%"}, {4, "12.04%", "10.04%"}};
    // The pick lists' FeedList values must run from 0 to 3 in the order of shapes, whose row
    // counts must agree with kListRows.
    const ListShape& s = shapes[static_cast<int>(which)];
    for (int r = 0; r < s.rows; ++r) {
      list.InsertItem(r, QString::asprintf("3003%02d", r + 1));
      list.SetItemText(r, 1, QStringLiteral("Kelvaro"));
      list.SetItemText(r, 2, QString::fromLatin1(s.gain));
      list.SetItemText(r, 3, QString::fromLatin1(s.change));
      ColorRow(list, r, columns);
    }
  }
  list.SetRedraw(true);
}
