// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as built from its template: controls, lists, label colours, pixels.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>

#include "AppTestSupport.h"
#include "app/ControlMap.h"
#include "app/VennorDlg.h"
#include "session/Session.h"
#include "platform/qt/Controls.h"
#include "res/Resources.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// Builds the real window for each test and checks it from outside: geometry and texts against a
// table in dialog units, list contents through the models, and colours by counting pixels in
// grabbed images. A list is seen from two sides, the CXListCtrl that holds its cells and the
// ListViewWidget that paints them, and several tests change the first and look at the second.
// Paints arrive through the event loop, so tests that count them let pending ones finish, take the
// count, and then wait or settle again. The last test replaces the window by one with its own
// settings to press the login button.
constexpr COLORREF kGreen = RGB(0, 205, 0), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);
// The backgrounds of the placeholder rows: dark grey for even rows, light grey for odd ones. Light
// grey is also what the minimised window is expected to paint around its icon.
constexpr COLORREF kDarkGrey = RGB(229, 229, 229), kLightGrey = RGB(240, 240, 240);

// The base class has created and shown the window by the time a test body runs. The widgets
// returned belong to the window.
class VennorDialogTest : public WindowTest {
 protected:
  QWidget* Item(int id) { return dlg->GetDlgItem(id); }
  // Gives null when the control is not a list, so a wrong id cannot pass for a view.
  ListViewWidget* View(int id) { return dynamic_cast<ListViewWidget*>(Item(id)); }

};

// Dialog units the way the test understands them: average width of the 52 letters rounded
// to nearest, character height; each coordinate scaled and rounded on its own.
struct Units {
  // The base units in pixels: a horizontal dialog unit is a quarter of x, a vertical one an eighth
  // of y. With x = 7 and y = 15, X(145) is 253.75 rounded to 254 and Y(245) is 459.375 rounded to
  // 459.
  double x, y;
  // Rounding each value by itself means that scaled values do not add up exactly: with x = 7, X(3)
  // is 5 but X(6) is 11. Widths must therefore be scaled as widths, not taken as the difference of
  // two scaled edges.
  int X(int v) const { return static_cast<int>(std::lround(v * x / 4.0)); }
  int Y(int v) const { return static_cast<int>(std::lround(v * y / 8.0)); }
};
Units UnitsOf(const QFont& font) {
  const QFontMetrics fm(font);
  const int extent = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // An extent of 359 pixels over the 52 letters gives 6.9 and so a base width of 7.
  return Units{static_cast<double>(std::lround(extent / 52.0)), static_cast<double>(fm.height())};
}

// Names a widget by its class, and a line edit also by its echo mode. The "?" matches no kind in
// the expected table, so a control of another class fails the comparison.
QString KindOf(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->echoMode() == QLineEdit::Password ? "password" : "edit";
  if (qobject_cast<EditBox*>(w)) return "multiline";
  if (qobject_cast<QPushButton*>(w)) return "button";
  if (qobject_cast<QGroupBox*>(w)) return "group";
  if (qobject_cast<ListViewWidget*>(w)) return "list";
  if (qobject_cast<StaticControl*>(w)) return "static";
  return "?";
}

}  // namespace

TEST_F(VennorDialogTest, WindowAndControlsFollowTheTemplate) {
  QDialog* w = dlg->Window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Torvane股票排序及选股神器"));
  EXPECT_EQ(dlg->DialogFont().family(), QApplication::font().family());
  EXPECT_EQ(dlg->DialogFont().pointSize(), 9);
  // Worked out here from the dialog's font instead of being asked of the window, so the window's
  // own scaling is checked against a second calculation.
  const Units u = UnitsOf(dlg->DialogFont());
  // The template's client area, and the status strip as one more line below it.
  const QWidget* strip = w->findChild<QWidget*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  // The strip's height is compared with itself here, because the template does not give it; the
  // next line sets its lower bound.
  EXPECT_EQ(strip->geometry(), QRect(0, u.Y(327), u.X(584), strip->height()));
  EXPECT_GT(strip->height(), 10);
  EXPECT_EQ(w->size(), QSize(u.X(584), u.Y(327) + strip->height()));
  EXPECT_EQ(w->minimumSize(), w->size()) << "never smaller than the template on a screen it fits";
  EXPECT_GT(w->maximumWidth(), 4000);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);

  // Position and size are in dialog units, and `kind` is a word that KindOf() returns.
  struct Expect { int id; const char* kind; const char16_t* text; int x, y, cx, cy; };
  // The rows stand in the order in which Controls() lists the controls, and the loop pairs them by
  // index. A control put in elsewhere shifts all rows after it.
  static const Expect expected[] = {
      {IDC_NOTICE_GROUP, "group", u"温馨提示", 145, 245, 304, 68},  {IDC_LOGIN_GROUP, "group", u"用户登录", 451, 245, 123, 68},
      {-1, "static", u"帐号:", 457, 255, 17, 8},       {IDC_ACCOUNT_EDIT, "edit", u"你的帐号", 484, 253, 82, 14},
      {-1, "static", u"密码:", 457, 268, 17, 8},       {IDC_PASSWORD_EDIT, "password", u"你的密码", 484, 268, 82, 14},
      {IDC_LOGIN_BUTTON, "button", u"登录", 484, 282, 83, 14},      {IDC_SH_CAPTION, "static", u"上证:", 1, 315, 18, 8},
      {IDC_RANKING_LIST, "list", u"", 144, 18, 439, 220},          {IDC_RANKING_TITLE, "static", u"综合Vennor", 301, 9, 42, 8},
      {IDC_PICK_LIST1, "list", u"", 4, 18, 136, 74},             {IDC_PICK_LIST2, "list", u"", 4, 104, 136, 74},
      {IDC_PICK_LIST3, "list", u"", 4, 190, 136, 54},            {IDC_PICK_LIST4, "list", u"", 4, 257, 136, 54},
      {IDC_PICK_TITLE1, "static", u"趋势累计300选股", 37, 8, 55, 8}, {IDC_PICK_TITLE2, "static", u"热点强势抓板", 37, 95, 48, 8},
      {IDC_PICK_TITLE3, "static", u"抄底出票就买", 37, 181, 48, 8}, {IDC_PICK_TITLE4, "static", u"竞价异动选股", 37, 246, 48, 8},
      {IDC_NOTICE_EDIT, "multiline", u"功能暂未开放，敬请期待！", 148, 255, 299, 56},
      {IDC_SH_INDEX, "static", u"13164.43|10.01%", 22, 315, 62, 9}, {IDC_SZ_CAPTION, "static", u"深证:", 91, 315, 19, 8},
      {IDC_SZ_INDEX, "static", u"13164.43|10.01%", 110, 315, 64, 9}, {IDC_SME_CAPTION, "static", u"中小板指:", 179, 315, 30, 8},
      {IDC_SME_INDEX, "static", u"13164.43|10.01%", 213, 315, 66, 9}, {IDC_GEM_CAPTION, "static", u"创业板指:", 282, 315, 30, 8},
      {IDC_GEM_INDEX, "static", u"13164.43|10.01%", 316, 315, 61, 9}, {IDC_ADVANCE_CAPTION, "static", u"涨:", 380, 315, 13, 8},
      {IDC_ADVANCE_COUNT, "static", u"2000", 392, 315, 19, 9},      {IDC_DECLINE_CAPTION, "static", u"跌:", 414, 315, 11, 8},
      {IDC_DECLINE_COUNT, "static", u"2000", 426, 315, 19, 9},      {IDC_LIMITUP_CAPTION, "static", u"涨停:", 494, 315, 17, 8},
      {IDC_LIMITUP_COUNT, "static", u"2000", 513, 315, 19, 9},      {IDC_LIMITDOWN_CAPTION, "static", u"跌停:", 536, 315, 17, 8},
      {IDC_LIMITDOWN_COUNT, "static", u"2000", 564, 315, 19, 9},      {IDC_UNCHANGED_CAPTION, "static", u"平:", 448, 315, 11, 8},
      {IDC_UNCHANGED_COUNT, "static", u"2000", 460, 315, 19, 9},
  };
  const auto& controls = dlg->Controls();
  // Fatal, because the loop below indexes the table with the window's own count.
  ASSERT_EQ(controls.size(), std::size(expected));
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const Expect& e = expected[i];
    const auto& [id, widget] = controls[i];
    SCOPED_TRACE(testing::Message() << "control #" << i << " id " << e.id);
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(KindOf(widget), QString::fromLatin1(e.kind));
    // Two labels share the id -1, so a lookup by id could not tell them apart; their text is read
    // from the widget itself.
    if (e.id != -1) {
      EXPECT_EQ(dlg->GetDlgItemText(id), QString::fromUtf16(e.text));
    } else {
      EXPECT_EQ(static_cast<StaticControl*>(widget)->Text(), QString::fromUtf16(e.text));
    }
    EXPECT_EQ(widget->geometry(), QRect(u.X(e.x), u.Y(e.y), u.X(e.cx), u.Y(e.cy)));
    EXPECT_TRUE(widget->isVisible());
  }

  // Styles that show in behaviour.
  auto* notice = qobject_cast<EditBox*>(Item(IDC_NOTICE_EDIT));
  EXPECT_FALSE(notice->isReadOnly());
  EXPECT_EQ(notice->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  auto* login = qobject_cast<QPushButton*>(Item(IDC_LOGIN_BUTTON));
  // Qt lets Enter press a dialog's default or auto-default button, and a push button in a QDialog
  // is auto-default unless told otherwise, so both settings have to be off.
  EXPECT_FALSE(login->isDefault());
  EXPECT_FALSE(login->autoDefault());
  // Relative layout: the two boxes of the login group share a column, the status bar a row.
  EXPECT_EQ(Item(IDC_ACCOUNT_EDIT)->x(), Item(IDC_PASSWORD_EDIT)->x());
  EXPECT_EQ(Item(IDC_ACCOUNT_EDIT)->width(), Item(IDC_PASSWORD_EDIT)->width());
  EXPECT_TRUE(Item(IDC_LOGIN_GROUP)->geometry().contains(Item(IDC_LOGIN_BUTTON)->geometry()));
  EXPECT_TRUE(Item(IDC_NOTICE_GROUP)->geometry().contains(Item(IDC_NOTICE_EDIT)->geometry()));
  // Captions are 8 units high and most values 9, so the row is compared by top edges.
  for (int id : {IDC_SH_CAPTION, IDC_SH_INDEX, IDC_ADVANCE_COUNT, IDC_LIMITDOWN_COUNT, IDC_UNCHANGED_COUNT}) EXPECT_EQ(Item(id)->y(), Item(IDC_SH_CAPTION)->y());
}

TEST_F(VennorDialogTest, TabOrderIsTemplateOrderAndStartsInTheAccountBox) {
  // The window must have put the focus there itself: no key or click has been sent yet.
  EXPECT_EQ(QApplication::focusWidget(), Item(IDC_ACCOUNT_EDIT));
  // The order of the focusable controls in the template table, with the notice box after the
  // lists.
  const std::vector<int> expected = {IDC_ACCOUNT_EDIT, IDC_PASSWORD_EDIT, IDC_LOGIN_BUTTON, IDC_RANKING_LIST, IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4, IDC_NOTICE_EDIT};
  std::vector<int> seen;
  QWidget* w = Item(IDC_ACCOUNT_EDIT);
  // The focus chain is a ring that also holds widgets without a control id, such as the inner
  // parts of the lists. The guard of 200 steps ends the walk if an expected control never turns
  // up.
  for (int guard = 0; guard < 200 && seen.size() < expected.size(); ++guard) {
    // Only widgets with a control id that take focus by Tab are counted, which leaves out labels,
    // group boxes and inner widgets.
    if (const int id = dlg->GetDlgCtrlID(w); id != 0 && (w->focusPolicy() & Qt::TabFocus)) seen.push_back(id);
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(seen, expected);
  // Statics and group boxes take no focus.
  EXPECT_EQ(Item(IDC_NOTICE_GROUP)->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(Item(IDC_SH_INDEX)->focusPolicy(), Qt::NoFocus);
}

TEST_F(VennorDialogTest, FirstValuesOfTheWindowMembers) {
  EXPECT_EQ(dlg->Lists().SortColumn(), 0);
  EXPECT_EQ(dlg->SessionPart().Current(), nullptr) << "the session comes with Login";
  for (const auto& v : dlg->IndexChanges()) EXPECT_EQ(v.load(), 0.0f);
  // The counts are read through Prepare(), which works before Login, while Current() is still
  // null. The index changes are read once before this and once after, so preparing must leave them
  // at zero.
  EXPECT_EQ(dlg->SessionPart().Prepare().Overview().AdvanceCount(), 0);
  EXPECT_EQ(dlg->SessionPart().Prepare().Overview().LimitDownCount(), 0);
  for (const auto& v : dlg->IndexChanges()) EXPECT_EQ(v.load(), 0.0f);
  EXPECT_FALSE(dlg->AppIcon().isNull());
  EXPECT_FALSE(dlg->Window()->windowIcon().isNull());
  EXPECT_TRUE(dlg->TitleFont().bold());
  // An upper bound only, since the exact height depends on the font the machine provides.
  EXPECT_LE(QFontMetrics(dlg->TitleFont()).height(), 18);
  EXPECT_EQ(dlg->NoticeText(), QStringLiteral("功能暂未开放，敬请期待！"));
  EXPECT_EQ(qobject_cast<QLineEdit*>(Item(IDC_PASSWORD_EDIT))->text(), QStringLiteral("你的密码"));
}

TEST_F(VennorDialogTest, ListsHaveTheirColumnsAndPlaceholderRows) {
  // `rows` is the number of placeholder rows, and `row0` the first of them cell by cell. The four
  // pick lists share captions and widths and differ in their percentages and row counts.
  struct ListCase { int id; int rows; COLORREF header; QStringList captions; std::vector<int> widths; QStringList row0; };
  const QStringList pick = {"代码", "名称", "收益", "涨幅"};
  const std::vector<int> pickWidths = {60, 60, 60, 60};
  const ListCase cases[] = {
      {IDC_PICK_LIST1, 6, RGB(56, 142, 142), pick, pickWidths, {"300301", "Kelvaro", "12.01%", "10.01%"}},
      {IDC_PICK_LIST2, 6, RGB(56, 142, 142), pick, pickWidths, {"300301", "Kelvaro", "12.02%", "10.02%"}},
      {IDC_PICK_LIST3, 4, RGB(56, 142, 142), pick, pickWidths, {"300301", "Kelvaro", "12.03%", "10.03%"}},
      {IDC_PICK_LIST4, 4, RGB(56, 142, 142), pick, pickWidths, {"300301", "Kelvaro", "12.04%", "10.04%"}},
      {IDC_RANKING_LIST, 20, RGB(238, 118, 0),
       {"序号", "代码", "名称", "现价", "涨幅", "涨速", "量比", "主力", "机构", "加油", "多空", "累计", "抓牛"},
       {40, 60, 80, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60},
       {"01", "300301", "Kelvaro", "888.88", "10.03%", "8.8%", "38", "1888", "288", "588", "99", "987", "100"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.id);
    CXListCtrl& list = *dlg->ListControl(c.id);
    // The two sides must point at each other: the list knows its view, and the view reads its
    // cells from that same list.
    EXPECT_EQ(list.View(), View(c.id)) << "attached to its own list view";
    EXPECT_EQ(View(c.id)->Model(), &list);
    EXPECT_EQ(list.HeaderTextColor(), c.header);
    ASSERT_EQ(list.GetColumnCount(), c.captions.size());
    for (int col = 0; col < list.GetColumnCount(); ++col) {
      EXPECT_EQ(list.Columns()[col].caption, c.captions[col]);
      EXPECT_EQ(list.Columns()[col].width, c.widths[col]);
      EXPECT_EQ(list.Columns()[col].format, LVCFMT_CENTER);
    }
    EXPECT_EQ(list.ExtendedStyle(), LVS_EX_FULLROWSELECT);
    EXPECT_TRUE(list.ScrollBarsHidden());
    EXPECT_TRUE(list.RedrawOn());
    // Fatal, because the cells below are read up to this count.
    ASSERT_EQ(list.GetItemCount(), c.rows);
    for (int col = 0; col < list.GetColumnCount(); ++col) {
      EXPECT_EQ(list.GetItemText(0, col), c.row0[col]);
      for (int r = 0; r < c.rows; ++r) {
        // The colours alternate by row, starting with green on dark grey at row 0, and are the
        // same in each column.
        EXPECT_EQ(list.GetItemTextColor(r, col), r % 2 == 0 ? kGreen : kRed) << r;
        EXPECT_EQ(list.GetItemBkColor(r, col), r % 2 == 0 ? kDarkGrey : kLightGrey) << r;
      }
    }
    // The codes count up from 300301 in row 0, so the last row ends in the row count: 300306,
    // 300304 or 300320. In the ranking list the code is column 1, after the running number.
    EXPECT_EQ(list.GetItemText(c.rows - 1, c.id == IDC_RANKING_LIST ? 1 : 0), QString::asprintf("3003%02d", c.rows));
  }
  EXPECT_EQ(dlg->ListControl(IDC_RANKING_LIST)->GetItemText(19, 0), "20");
  EXPECT_EQ(dlg->ListControl(IDC_RANKING_LIST)->GetItemText(19, 1), "300320");
  EXPECT_EQ(dlg->ListControl(IDC_RANKING_LIST)->GetItemTextColor(19, 0), kRed);
}

TEST_F(VennorDialogTest, CellsOutsideAListChangeNothingAndPaintNothing) {
  struct Out { int id; int row; int col; };
  // The cases sit just past an edge. Pick list 1 has rows 0 to 5 and columns 0 to 3, so row 6, row
  // -1 and column 4 are out. Row 3 of pick list 4 exists, which leaves the column as the only
  // reason to refuse.
  const Out cases[] = {{IDC_PICK_LIST1, 6, 0}, {IDC_PICK_LIST1, 6, 3}, {IDC_PICK_LIST1, -1, 0}, {IDC_PICK_LIST1, 0, 4},
                       {IDC_PICK_LIST2, 0, 4}, {IDC_PICK_LIST3, 0, 4}, {IDC_PICK_LIST4, 3, 4},  {IDC_RANKING_LIST, 20, 0}};
  for (const Out& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.row << "," << c.col);
    CXListCtrl& list = *dlg->ListControl(c.id);
    const int rows = list.GetItemCount(), cols = list.GetColumnCount();
    // Paints still pending from opening the window or from the case before must run first, or they
    // would be counted as caused by the refused calls.
    Settle();
    const int paints = View(c.id)->PaintCount();
    EXPECT_FALSE(list.SetItemText(c.row, c.col, "X"));
    // Blue serves as the probe because no placeholder cell has it as its background.
    EXPECT_FALSE(list.SetItemColors(c.row, c.col, kBlue, kBlue));
    Settle();
    EXPECT_EQ(View(c.id)->PaintCount(), paints);
    EXPECT_EQ(list.GetItemCount(), rows);
    EXPECT_EQ(list.GetColumnCount(), cols);
    // All cells are read, not only the neighbours, so a refused write that landed elsewhere is
    // found too, such as column 4 of one row turning up as column 0 of the next.
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col) {
        EXPECT_NE(list.GetItemText(r, col), "X");
        EXPECT_NE(list.GetItemBkColor(r, col), kBlue);
      }
  }
}

TEST_F(VennorDialogTest, ACellChangeRepaintsThatCellAndRedrawOffHoldsPainting) {
  CXListCtrl& list = *dlg->ListControl(IDC_RANKING_LIST);
  ListViewWidget* view = View(IDC_RANKING_LIST);
  Settle();
  int paints = view->PaintCount();
  ASSERT_TRUE(list.SetItemText(2, 3, "123.45"));
  // The change only asks for a paint; the paint itself comes with the event loop.
  ASSERT_TRUE(WaitUntil([&] { return view->PaintCount() > paints; }));
  // Two pixels of slack on each side allow for the cell's borders, while a repaint of the whole
  // row or list would still fail.
  EXPECT_TRUE(view->CellRect(2, 3).adjusted(-2, -2, 2, 2).contains(view->LastPaintRect()))
      << "painted " << view->LastPaintRect().x() << "," << view->LastPaintRect().y() << " "
      << view->LastPaintRect().width() << "x" << view->LastPaintRect().height();

  list.SetRedraw(false);
  Settle();
  // Counted after the redraw was turned off and settled, so the 21 changes below start from a
  // quiet view.
  paints = view->PaintCount();
  for (int r = 0; r < 20; ++r) list.SetItemText(r, 4, "1.00%");
  list.SetItemColors(0, 4, kBlue, kRed);
  Settle();
  EXPECT_EQ(view->PaintCount(), paints) << "nothing painted while redraw is off";
  EXPECT_EQ(list.GetItemText(19, 4), "1.00%") << "but the changes are kept";
  list.SetRedraw(true);
  ASSERT_TRUE(WaitUntil([&] { return view->PaintCount() > paints; }));
  Settle();
  // Exactly one paint for 21 changes. The Settle() before it gives a second paint the time to show
  // up.
  EXPECT_EQ(view->PaintCount(), paints + 1) << "one repaint when redraw comes back";
  // grab() makes the view paint itself, so it has to come after the paint count is checked.
  const QImage image = view->viewport()->grab().toImage();
  const QRect cell = view->CellRect(0, 4);
  // One pixel in from the cell's corner is background, clear of the centred text.
  EXPECT_EQ(PixelAt(image, cell.left() + 1, cell.top() + 1), kRed) << "the held colour shows";
}

TEST_F(VennorDialogTest, AStaleListDrawsEveryTextGreyOnItsOwnBackgrounds) {
  for (FeedList which : kFeedLists) {
    const int id = ControlIdOf(which);
    SCOPED_TRACE(id);
    CXListCtrl& list = *dlg->ListControl(id);
    ListViewWidget* view = View(id);
    // The ranking list has a running number before the code, which moves the name to column 2.
    const int nameColumn = which == FeedList::Ranking ? 2 : 1;
    const QRect cell = view->CellRect(1, nameColumn);  // red on light grey, "Kelvaro"
    const QString title = dlg->GetDlgItemText(TitleIdOf(which));
    // Grabs a new image at each call, so each use shows the list as it is then.
    const auto pixels = [&] { return view->viewport()->grab().toImage(); };
    EXPECT_GT(CountNear(pixels(), cell, kRed), 3);

    // Marking a list stale changes only how it is drawn: the checks below expect the cell's text,
    // its background and the list's title as before.
    list.SetStale(true);
    Settle();
    QImage image = pixels();
    EXPECT_EQ(CountNear(image, cell, kRed), 0) << "no text in its live colour";
    EXPECT_GT(CountNear(image, cell, kStaleTextColor, 30), 3);
    EXPECT_EQ(PixelAt(image, cell.left() + 1, cell.top() + 1), kLightGrey) << "the background stays";
    EXPECT_EQ(list.GetItemText(1, nameColumn), QStringLiteral("Kelvaro"));
    EXPECT_EQ(dlg->GetDlgItemText(TitleIdOf(which)), title);
    // The state is also told in words, for a screen reader that cannot see the grey; it has to
    // disappear again with the colour.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Description), QStringLiteral("数据已过时"));

    list.SetStale(false);
    Settle();
    EXPECT_GT(CountNear(pixels(), cell, kRed), 3);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Description), QString());
  }
}

TEST_F(VennorDialogTest, LabelColoursFollowTheIndexChangeAtEveryRepaint) {
  struct Case { const char* name; float value; COLORREF color; };
  // A NaN is neither above nor below zero, so it must end in the blue of no change and not in a
  // rise or a fall.
  const Case cases[] = {{"zero", 0.0f, kBlue},
                        {"rise", 0.01f, kRed},
                        {"fall", -0.01f, kGreen},
                        {"nan", std::numeric_limits<float>::quiet_NaN(), kBlue}};
  const int labels[4] = {IDC_SH_INDEX, IDC_SZ_INDEX, IDC_SME_INDEX, IDC_GEM_INDEX};
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << c.name << " label " << labels[i]);
      // The value is written straight into the overview and no label is told of it. The grab below
      // repaints the label, and the right colour then shows that the rule is applied at paint
      // time.
      dlg->SessionPart().Prepare().Overview().IndexChange()[i] = c.value;
      auto* label = static_cast<StaticControl*>(Item(labels[i]));
      const QImage image = label->grab().toImage();
      EXPECT_EQ(label->LastTextColor(), c.color);
      // The label's reported colour could differ from what it drew, so the pixels are counted as
      // well, and the other two colours must be absent.
      EXPECT_GT(CountNear(image, c.color), 5);
      for (COLORREF other : {kBlue, kRed, kGreen}) {
        if (other != c.color) {
          EXPECT_EQ(CountNear(image, other), 0);
        }
      }
    }
  }
  // These colours hang on the control and not on a value: rising counts are red, falling ones
  // green, the unchanged count blue and the titles black.
  const std::map<int, COLORREF> fixed = {{IDC_ADVANCE_COUNT, kRed}, {IDC_LIMITUP_COUNT, kRed}, {IDC_DECLINE_COUNT, kGreen}, {IDC_LIMITDOWN_COUNT, kGreen},
                                         {IDC_UNCHANGED_COUNT, kBlue}, {IDC_PICK_TITLE1, RGB(0, 0, 0)}, {IDC_RANKING_TITLE, RGB(0, 0, 0)}};
  for (const auto& [id, color] : fixed) {
    auto* label = static_cast<StaticControl*>(Item(id));
    // LastTextColor() tells of the last paint, so the label is made to paint before it is asked.
    label->grab();
    EXPECT_EQ(label->LastTextColor(), color) << id;
  }
  // A caption the rule leaves alone keeps the window-text colour.
  auto* caption = static_cast<StaticControl*>(Item(IDC_SH_CAPTION));
  caption->grab();
  EXPECT_EQ(caption->LastTextColor(), RGB(0, 0, 0));
}

TEST_F(VennorDialogTest, GrabbedWindowShowsHeaderCaptionsLabelsAndCells) {
  const QImage image = dlg->Window()->grab().toImage();
  ASSERT_FALSE(image.isNull());
  // Header and cell positions are moved into window coordinates, since a single image of the whole
  // window is searched.
  const QRect pickHeader(RectIn(View(IDC_PICK_LIST1)->Header(), dlg->Window()));
  const QRect rankingHeader(RectIn(View(IDC_RANKING_LIST)->Header(), dlg->Window()));
  EXPECT_GT(CountNear(image, pickHeader, RGB(56, 142, 142)), 30);
  // Each header is also searched for the other kind's colour, so captions coloured alike in all
  // lists would fail.
  EXPECT_EQ(CountNear(image, pickHeader, RGB(238, 118, 0)), 0);
  EXPECT_GT(CountNear(image, rankingHeader, RGB(238, 118, 0)), 30);
  EXPECT_EQ(CountNear(image, rankingHeader, RGB(56, 142, 142)), 0);
  EXPECT_GT(CountNear(image, RectIn(Item(IDC_SH_INDEX), dlg->Window()), kBlue), 5);

  // CellRect() counts from the list's viewport, so its cells are shifted by the viewport's place
  // in the window.
  const QPoint origin = RectIn(View(IDC_RANKING_LIST)->viewport(), dlg->Window()).topLeft();
  for (int r : {0, 1}) {
    const QRect cell = View(IDC_RANKING_LIST)->CellRect(r, 2).translated(origin);
    EXPECT_EQ(PixelAt(image, cell.left() + 1, cell.top() + 1), r == 0 ? kDarkGrey : kLightGrey);
    EXPECT_GT(CountNear(image, cell, r == 0 ? kGreen : kRed), 5) << "text colour of row " << r;
  }
  // Chinese captions render as glyphs, not as empty boxes: the title has dark pixels.
  const QImage title = Item(IDC_PICK_TITLE1)->grab().toImage();
  int dark = 0;
  for (int y = 0; y < title.height(); ++y)
    for (int x = 0; x < title.width(); ++x) dark += qGray(title.pixel(x, y)) < 80;
  EXPECT_GT(dark, 30);
}

TEST_F(VennorDialogTest, MinimisedWindowPaintsTheIconCentred) {
  QDialog* w = dlg->Window();
  w->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(WaitUntil([&] { return dlg->IsIconic(); }));
  QImage image(w->size(), QImage::Format_ARGB32);
  // White is not a colour the checks below accept, so an area the window left unpainted could not
  // pass for its light grey background.
  image.fill(Qt::white);
  w->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);  // the window itself, no controls
  // The icon is 32 pixels wide and high, and the + 1 rounds an odd remainder up: a width of 1021
  // gives 990 / 2 = 495, and 1022 gives 991 / 2 = 495 as well.
  const int x = (w->width() - 32 + 1) / 2, y = (w->height() - 32 + 1) / 2;
  // Four pixels in from the left edge at half height. The colour is tested by range, dark in red
  // and clearly blue, not by an exact value.
  const COLORREF navy = PixelAt(image, x + 4, y + 16);
  EXPECT_LT(GetRValue(navy), 60);
  EXPECT_GT(GetBValue(navy), 60);
  // The icon covers x to x + 31, so x - 3 and x + 35 lie just outside it on either side.
  EXPECT_EQ(PixelAt(image, x - 3, y + 16), kLightGrey) << "background left of the icon";
  EXPECT_EQ(PixelAt(image, x + 35, y + 16), kLightGrey) << "background right of the icon";
  EXPECT_EQ(PixelAt(image, 2, 2), kLightGrey);
}

TEST_F(VennorDialogTest, TextsReachLabelsAndTheNoticeBox) {
  dlg->SetDlgItemText(IDC_ADVANCE_COUNT, "1234");
  EXPECT_EQ(dlg->GetDlgItemText(IDC_ADVANCE_COUNT), "1234");
  auto* notice = qobject_cast<EditBox*>(Item(IDC_NOTICE_EDIT));
  // The box keeps its lines apart with \n, while the dialog's text calls take and give \r\n; both
  // sides are checked because callers compare what they read with what they wrote.
  dlg->SetDlgItemText(IDC_NOTICE_EDIT, "a\r\nb");
  EXPECT_EQ(notice->toPlainText(), "a\nb");
  EXPECT_EQ(dlg->GetDlgItemText(IDC_NOTICE_EDIT), "a\r\nb");
  QString expected = "a\r\nb";
  for (int i = 0; i < 200; ++i) {
    // Each piece brings its own line break in front, as appending adds none. Comparing the whole
    // text after 200 appends shows that nothing was lost, doubled or converted on the way.
    const QString line = QString::asprintf("\r\nline %d", i);
    dlg->AppendDlgItemText(IDC_NOTICE_EDIT, line);
    expected += line;
  }
  EXPECT_EQ(dlg->GetDlgItemText(IDC_NOTICE_EDIT), expected);
  // Moved to the top first, so that the scroll to the bottom has a way to go.
  notice->verticalScrollBar()->setValue(0);
  dlg->ScrollToBottom(IDC_NOTICE_EDIT);
  // If the text fitted the box, the maximum would be 0 and the comparison below would hold without
  // any scrolling.
  EXPECT_GT(notice->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(notice->verticalScrollBar()->value(), notice->verticalScrollBar()->maximum());
}

using LoginButtonTest = apptest::WindowTest;

// Login works once per run: pressed, it starts the session and is disabled, and its tool tip
// and accessible description say that it was pressed; a press on it then does nothing.
TEST_F(LoginButtonTest, WorksOncePerRunAndSaysItWasPressed) {
  Settings settings;
  settings.Set(kFeedServerAddress, QString::fromStdString(testsupport::UniqueLoopbackAddress()));  // nobody listens
  settings.Set(kJournalDays, QStringLiteral("0"));
  // The base class has already opened a window with the default settings. It is destroyed before
  // the one with this test's settings is made, and the login button is looked up only after that.
  dlg.reset();
  dlg = std::make_unique<CVennorDlg>(presenter, settings);
  ASSERT_TRUE(dlg->Create());
  auto* login = qobject_cast<QPushButton*>(dlg->GetDlgItem(IDC_LOGIN_BUTTON));
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isEnabled());
  EXPECT_FALSE(login->toolTip().contains(QStringLiteral("已登录")));

  QTest::mouseClick(login, Qt::LeftButton);
  // The workers start although no server answers at the address: pressing the button does not wait
  // for a connection to succeed.
  EXPECT_TRUE(dlg->SessionPart().WorkersStarted());
  EXPECT_FALSE(login->isEnabled());
  EXPECT_EQ(login->toolTip(), QStringLiteral("已登录"));
  QAccessibleInterface* said = QAccessible::queryAccessibleInterface(login);
  ASSERT_NE(said, nullptr);
  // The description repeats the tool tip, so the reason why the button is disabled also reaches a
  // screen reader.
  EXPECT_EQ(said->text(QAccessible::Description), QStringLiteral("已登录"));
  EXPECT_TRUE(said->state().disabled);
  // Kept only to compare addresses: a second session would show as another pointer. Qt does not
  // pass mouse clicks on to a disabled button, so the next press must leave it as it is.
  const Session* session = dlg->SessionPart().Current();
  QTest::mouseClick(login, Qt::LeftButton);
  EXPECT_EQ(dlg->SessionPart().Current(), session) << "the second press starts nothing";
}
