// SPDX-License-Identifier: GPL-3.0-or-later
// The window's looks: 浅色 as the template draws it (ListLookTest holds its pixels), 深色 and
// 低调 readable everywhere (contrast worked out from what the widgets draw with), a dark
// desktop palette that leaves 浅色 as it is, a saved setting applied at once, and the
// lists' zoom keys, kept with the window's state.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/ControlMap.h"
#include "app/WindowState.h"
#include "lists/ListSetup.h"
#include "overview/LabelColors.h"
#include "res/resource.h"
#include "trend/Theme.h"

using namespace apptest;

namespace {

constexpr double kReadable = 4.5;

COLORREF Ref(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

Settings LookSettings(const char* theme, const char* riseFall) {
  Settings s;
  s.Set(QString::fromLatin1(kTheme), QString::fromUtf8(theme));
  s.Set(QString::fromLatin1(kRiseFallColors), QString::fromUtf8(riseFall));
  return s;
}

// Every kind of cell the renderer writes: rising and falling rows, the ranking list's maroon
// columns, emptied pick-list rows.
void WriteFrame(CVennorDlg& dlg) {
  for (FeedList which : kFeedLists) {
    IListCtrl& list = *dlg.ListControl(ControlIdOf(which));
    const bool ranking = which == FeedList::Ranking;
    list.SetRedraw(false);
    for (int r = 0; r < list.GetItemCount(); ++r) {
      const bool blank = !ranking && r == list.GetItemCount() - 1;
      const bool rise = r % 2 == 0;
      for (int c = 0; c < list.GetColumnCount(); ++c) {
        list.SetItemText(r, c, blank ? QString() : c == 0 ? QStringLiteral("600001") : QStringLiteral("%1%").arg(rise ? 1.5 : -1.5));
        if (blank) list.SetItemColors(r, c, kBlankText, kBlankBk);
        else if (ranking && c < 3) list.SetItemColors(r, c, kMaroonText, rise ? kMaroonLightBk : kMaroonGreyBk);
        else list.SetItemColors(r, c, rise ? kRiseText : kFallText, rise ? kRiseBk : kFallBk);
      }
    }
    list.SetRedraw(true);
  }
}

// The leftmost column of `rect` in `image` where anything but `bk` is drawn; -1 for none.
int FirstInk(const QImage& image, const QRect& rect, COLORREF bk) {
  for (int x = rect.left(); x <= rect.right(); ++x)
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      const COLORREF p = PixelAt(image, x, y);
      if (std::abs(GetRValue(p) - GetRValue(bk)) + std::abs(GetGValue(p) - GetGValue(bk)) +
              std::abs(GetBValue(p) - GetBValue(bk)) > 90)
        return x;
    }
  return -1;
}

}  // namespace

// The look maps the colours the lists hold; the template's look leaves them as they are.
TEST(ThemeTest, CellsAreMappedThroughTheLook) {
  const std::pair<COLORREF, COLORREF> pairs[] = {{kRiseText, kRiseBk},       {kFallText, kFallBk},
                                                 {kMaroonText, kMaroonGreyBk}, {kBlankText, kBlankBk},
                                                 {kWindowTextColor, kWindowColor}, {kStaleTextColor, kFallBk}};
  for (const auto& [text, bk] : pairs) {
    const DrawnCell same = DrawCell(kTemplateLook, text, bk, true);
    EXPECT_EQ(same.text, text);
    EXPECT_EQ(same.bk, bk);
    EXPECT_TRUE(same.mark.isEmpty());
  }
  struct Case {
    const char* name;
    Look look;
    COLORREF riseText, fallText;  // 0: check only that they differ from each other
    const char* riseMark;
  };
  const Case cases[] = {
      {"浅色 绿涨红跌", {ThemeKind::Light, RiseFall::GreenRise}, kFallText, kRiseText, ""},
      {"浅色 低调", {ThemeKind::Light, RiseFall::Muted}, RGB(33, 33, 33), RGB(33, 33, 33), "▲"},
      {"深色 红涨绿跌", {ThemeKind::Dark, RiseFall::RedRise}, 0, 0, ""},
      {"深色 绿涨红跌", {ThemeKind::Dark, RiseFall::GreenRise}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DrawnCell rise = DrawCell(c.look, kRiseText, kRiseBk, true);
    const DrawnCell fall = DrawCell(c.look, kFallText, kFallBk, true);
    if (c.riseText != 0) {
      EXPECT_EQ(rise.text, c.riseText);
      EXPECT_EQ(fall.text, c.fallText);
    }
    EXPECT_EQ(rise.mark, QString::fromUtf8(c.riseMark));
    EXPECT_EQ(fall.mark.isEmpty(), *c.riseMark == 0);
    EXPECT_TRUE(DrawCell(c.look, kRiseText, kRiseBk, false).mark.isEmpty()) << "a code or a name is no value";
    if (c.look.theme == ThemeKind::Dark && c.look.riseFall != RiseFall::Muted) {
      // Red and green stay apart: each is led by its own channel.
      const COLORREF red = c.look.riseFall == RiseFall::RedRise ? rise.text : fall.text;
      const COLORREF green = c.look.riseFall == RiseFall::RedRise ? fall.text : rise.text;
      EXPECT_GT(GetRValue(red), GetGValue(red) + 80);
      EXPECT_GT(GetGValue(green), GetRValue(green) + 80);
    }
    if (c.look.theme == ThemeKind::Light) {
      EXPECT_EQ(rise.bk, kRiseBk) << "浅色 keeps the row tones";
      EXPECT_EQ(fall.bk, kFallBk);
    }
    const DrawnCell blank = DrawCell(c.look, kBlankText, kBlankBk, false);
    EXPECT_EQ(blank.text, blank.bk) << "an emptied row shows nothing";
  }
  const std::atomic<float> changes[4] = {1.5f, -0.5f, 0.0f, NAN};
  const Look muted{ThemeKind::Dark, RiseFall::Muted};
  EXPECT_EQ(LabelMark(IDC_SH_INDEX, changes, muted), QStringLiteral("▲"));
  EXPECT_EQ(LabelMark(IDC_SZ_INDEX, changes, muted), QStringLiteral("▼"));
  EXPECT_EQ(LabelMark(IDC_SME_INDEX, changes, muted), QString());
  EXPECT_EQ(LabelMark(IDC_SH_INDEX, changes, kTemplateLook), QString());
  EXPECT_EQ(LabelMark(IDC_ADVANCE_COUNT, changes, muted), QString()) << "the caption says what a count counts";
  EXPECT_EQ(LookOf(QStringLiteral(" 深色 "), QStringLiteral("低调")), muted);
}

struct LookCase {
  const char* name;
  const char* theme;
  const char* riseFall;
};

class ReadableLookTest : public ::testing::TestWithParam<LookCase> {};

// Every text of the window against the ground it is drawn on, as the widgets draw them.
TEST_P(ReadableLookTest, EveryTextHasItsContrast) {
  EnsureApp();
  RecordingPresenter presenter;
  auto dlg = std::make_unique<CVennorDlg>(presenter, LookSettings(GetParam().theme, GetParam().riseFall));
  ASSERT_TRUE(dlg->Create());
  WriteFrame(*dlg);
  Settle();
  const Look look = dlg->CurrentLook();
  ASSERT_NE(look, kTemplateLook);
  const WindowColors& colors = ColorsOf(look.theme);
  const QImage shot = dlg->Window()->grab().toImage();

  // The lists: every cell, current and stale, and the header captions.
  for (bool stale : {false, true}) {
    for (FeedList which : kFeedLists) {
      CXListCtrl& list = *dlg->ListControl(ControlIdOf(which));
      list.SetStale(stale);
      for (int r = 0; r < list.GetItemCount(); ++r)
        for (int c = 0; c < list.GetColumnCount(); ++c) {
          if (list.GetItemText(r, c).isEmpty()) continue;
          const DrawnCell cell = DrawCell(look, list.DisplayTextColor(r, c), list.GetItemBkColor(r, c), true);
          EXPECT_GE(ContrastRatio(cell.text, cell.bk), kReadable) << ColorHex(cell.text).toStdString() << " on "
                                                                  << ColorHex(cell.bk).toStdString() << " r" << r << " c" << c;
        }
      // 浅色 keeps the template's captions (ListLookTest); 深色 has its own.
      if (look.theme == ThemeKind::Dark) {
        EXPECT_GE(ContrastRatio(DrawHeaderText(look.theme, list.HeaderTextColor()), colors.headerBk), kReadable);
      }
      list.SetStale(false);
    }
  }
  // What is painted is the mapped background.
  auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_PICK_LIST1));
  const QRect cell0 = view->CellRect(0, 2).translated(RectIn(view->viewport(), dlg->Window()).topLeft());
  EXPECT_EQ(PixelAt(shot, cell0.left() + 1, cell0.top() + 1), DrawCell(look, kRiseText, kRiseBk, true).bk);
  // The selected row, with and without the focus.
  EXPECT_GE(ContrastRatio(colors.highlightedText, colors.highlight), kReadable);
  for (COLORREF text : {kRiseText, kFallText, kMaroonText})
    EXPECT_GE(ContrastRatio(DrawCell(look, text, kRiseBk, true).text, colors.selectionBk), kReadable);

  // Labels as last painted (titles, captions, counts), the index labels in every trend and stale.
  for (const auto& [id, control] : dlg->Controls()) {
    if (auto* label = qobject_cast<StaticControl*>(control); label != nullptr && !label->Text().isEmpty()) {
      EXPECT_GE(ContrastRatio(label->LastTextColor(), colors.window), kReadable) << id;
    }
  }
  for (float change : {1.0f, -1.0f, 0.0f}) {
    const std::atomic<float> changes[4] = {change, change, change, change};
    EXPECT_GE(ContrastRatio(StatusLabelColor(StatusLabel::ShIndex, changes, 0, look), colors.window), kReadable) << change;
  }
  const std::atomic<float> none[4] = {};
  EXPECT_GE(ContrastRatio(StatusLabelColor(StatusLabel::Advance, none, ~0u, look), colors.window), kReadable);

  // Palette-drawn texts: group box titles, edits, the button, the strip in each of its states.
  for (int id : {IDC_NOTICE_GROUP, IDC_LOGIN_GROUP, IDC_ACCOUNT_EDIT, IDC_NOTICE_EDIT, IDC_LOGIN_BUTTON}) {
    const QWidget* w = dlg->GetDlgItem(id);
    const QPalette& p = w->palette();
    const bool edit = qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
    const bool button = qobject_cast<const QPushButton*>(w);
    const QColor text = p.color(edit ? QPalette::Text : button ? QPalette::ButtonText : QPalette::WindowText);
    const QColor ground = p.color(edit ? QPalette::Base : button ? QPalette::Button : QPalette::Window);
    EXPECT_GE(ContrastRatio(Ref(text), Ref(ground)), kReadable) << id;
  }
  EXPECT_GE(ContrastRatio(colors.stripText, colors.stripBk), kReadable);
  EXPECT_GE(ContrastRatio(colors.stripWarningText, colors.stripWarningBk), kReadable);
  EXPECT_GE(ContrastRatio(colors.stripReplayText, colors.stripReplayBk), kReadable);
  const QWidget* strip = dlg->Window()->findChild<QWidget*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_GE(ContrastRatio(Ref(strip->palette().color(QPalette::WindowText)), Ref(strip->palette().color(QPalette::Window))),
            kReadable);
}

INSTANTIATE_TEST_SUITE_P(Looks, ReadableLookTest,
                         ::testing::Values(LookCase{"DarkRedRise", "深色", "红涨绿跌"}, LookCase{"DarkGreenRise", "深色", "绿涨红跌"},
                                           LookCase{"DarkMuted", "深色", "低调"}, LookCase{"LightMuted", "浅色", "低调"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 低调 draws its mark before a value: the centred text reaches further left.
TEST(ThemeTest, MutedValuesCarryTheirMark) {
  EnsureApp();
  RecordingPresenter presenter;
  int ink[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto dlg = std::make_unique<CVennorDlg>(presenter, LookSettings("浅色", i == 0 ? "红涨绿跌" : "低调"));
    ASSERT_TRUE(dlg->Create());
    WriteFrame(*dlg);
    Settle();
    auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_PICK_LIST1));
    const QImage image = view->viewport()->grab().toImage();
    ink[i] = FirstInk(image, view->CellRect(0, 3), kRiseBk);
    ASSERT_GE(ink[i], 0);
  }
  EXPECT_LT(ink[1], ink[0] - 2);
}

// A dark desktop palette with 浅色: the window keeps its own colours, every palette-drawn
// text (the group titles 温馨提示 and 用户登录 among them) readable and drawn.
TEST(ThemeTest, ADarkDesktopPaletteLeavesTheLightWindowReadable) {
  EnsureApp();
  const QPalette desktop = QApplication::palette();
  QApplication::setPalette(WindowPalette(ThemeKind::Dark));
  RecordingPresenter presenter;
  {
    auto dlg = std::make_unique<CVennorDlg>(presenter, Settings());
    ASSERT_TRUE(dlg->Create());
    Settle();
    EXPECT_EQ(dlg->CurrentLook(), kTemplateLook);
    EXPECT_EQ(Ref(dlg->Window()->palette().color(QPalette::Window)), kDialogColor);
    for (int id : {IDC_NOTICE_GROUP, IDC_LOGIN_GROUP}) {
      auto* box = qobject_cast<QGroupBox*>(dlg->GetDlgItem(id));
      ASSERT_NE(box, nullptr);
      const COLORREF text = Ref(box->palette().color(QPalette::WindowText));
      EXPECT_GE(ContrastRatio(text, Ref(box->palette().color(QPalette::Window))), kReadable) << id;
      // The title is drawn in that colour on the dialog's grey.
      const QImage image = box->grab().toImage();
      EXPECT_GT(CountNear(image, QRect(0, 0, image.width(), box->fontMetrics().height() + 2), text, 60), 10) << id;
    }
    for (int id : {IDC_ACCOUNT_EDIT, IDC_NOTICE_EDIT}) {
      const QPalette& p = dlg->GetDlgItem(id)->palette();
      EXPECT_GE(ContrastRatio(Ref(p.color(QPalette::Text)), Ref(p.color(QPalette::Base))), kReadable) << id;
    }
    const QPalette& button = dlg->GetDlgItem(IDC_LOGIN_BUTTON)->palette();
    EXPECT_GE(ContrastRatio(Ref(button.color(QPalette::ButtonText)), Ref(button.color(QPalette::Button))), kReadable);
    // The captions and list titles in the template's black.
    EXPECT_EQ(static_cast<StaticControl*>(dlg->GetDlgItem(IDC_SH_CAPTION))->LastTextColor(), RGB(0, 0, 0));
    EXPECT_EQ(static_cast<StaticControl*>(dlg->GetDlgItem(IDC_RANKING_TITLE))->LastTextColor(), RGB(0, 0, 0));
  }
  QApplication::setPalette(desktop);
}

// The settings window's save repaints the window in the new look at once; a word in the
// file that names no look is named beside its list, which shows the default.
TEST(ThemeTest, ASavedLookIsAppliedAtOnce) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("vennor.ini"));
  const QByteArray oldConfig = qgetenv("VENNOR_CONFIG");
  qputenv("VENNOR_CONFIG", QFile::encodeName(path));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Theme=黑色\n");
  }
  RecordingPresenter presenter;
  {
    auto dlg = std::make_unique<CVennorDlg>(presenter, Settings::Load());
    ASSERT_TRUE(dlg->Create());
    Settle();
    dlg->SessionPart().OpenSettings();
    SettingsDialog* settings = dlg->SessionPart().OpenSettingsDialog();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(dlg->CurrentLook(), kTemplateLook);
    auto* theme = settings->FieldAs<QComboBox>(QStringLiteral("Theme"));
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->currentText(), QStringLiteral("浅色"));
    EXPECT_TRUE(settings->FieldError(QStringLiteral("Theme")).contains(QStringLiteral("应为 浅色 或 深色")))
        << settings->FieldError(QStringLiteral("Theme")).toStdString();
    // What Login needs, so that the save goes through.
    settings->FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("127.0.0.1"));
    for (const char* host : {"SnapshotHost", "LimitStatsHost", "BreadthHost", "IndexQuoteHost"})
      settings->FieldAs<QLineEdit>(QString::fromLatin1(host))->setText(QStringLiteral("127.0.0.1:1"));
    theme->setCurrentText(QStringLiteral("深色"));
    settings->FieldAs<QComboBox>(QStringLiteral("RiseFallColors"))->setCurrentText(QStringLiteral("绿涨红跌"));
    settings->accept();
    ASSERT_TRUE(WaitUntil([&] { return dlg->SessionPart().OpenSettingsDialog() == nullptr; }));
    EXPECT_EQ(dlg->CurrentLook(), (Look{ThemeKind::Dark, RiseFall::GreenRise}));
    EXPECT_EQ(Ref(dlg->Window()->palette().color(QPalette::Window)), ColorsOf(ThemeKind::Dark).window);
    Settle();
    auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
    const QImage image = view->viewport()->grab().toImage();
    const QRect cell = view->CellRect(1, 4);  // a placeholder's rise cell
    EXPECT_EQ(PixelAt(image, cell.left() + 1, cell.top() + 1), DrawCell(dlg->CurrentLook(), kRiseText, kRiseBk, true).bk);
    EXPECT_GT(CountNear(image, cell, DrawCell(dlg->CurrentLook(), kRiseText, kRiseBk, true).text, 40), 3);
    EXPECT_TRUE(presenter.shown.empty()) << "a look needs no new Login";
  }
  qputenv("VENNOR_CONFIG", oldConfig);
}

// Ctrl+= and Ctrl+- step the lists' text within the steps, Ctrl+0 restores it; the size
// comes back with the window's state.
TEST(ThemeTest, ZoomKeysSizeTheListsAndAreKept) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("window.json"));
  RecordingPresenter presenter;
  const auto open = [&] {
    auto dlg = std::make_unique<CVennorDlg>(presenter, Settings());
    dlg->StateKeeper().KeepStateIn(path);
    EXPECT_TRUE(dlg->Create());
    dlg->Window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg->Window()));
    return dlg;
  };
  qreal startSize = 0;
  int startRow = 0;
  {
    auto dlg = open();
    auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(IDC_RANKING_LIST));
    startSize = view->font().pointSizeF();
    startRow = view->RowHeight();
    QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(dlg->Lists().ListZoom(), 110);
    EXPECT_GT(view->font().pointSizeF(), startSize);
    for (int i = 0; i < 12; ++i) QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(dlg->Lists().ListZoom(), std::begin(kListZoomSteps)[0]) << "bounded";
    EXPECT_LT(view->RowHeight(), startRow);
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(dlg->Lists().ListZoom(), 100);
    EXPECT_EQ(view->font().pointSizeF(), startSize);
    EXPECT_EQ(view->RowHeight(), startRow);
    for (int i = 0; i < 2; ++i) QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(dlg->Lists().ListZoom(), 125);
    EXPECT_FALSE(dlg->Lists().SetListZoom(95)) << "not a step";
    dlg->DestroyWindow();
  }
  auto dlg = open();
  EXPECT_EQ(dlg->Lists().ListZoom(), 125);
  for (FeedList which : kFeedLists) {
    auto* view = static_cast<ListViewWidget*>(dlg->GetDlgItem(ControlIdOf(which)));
    EXPECT_NEAR(view->font().pointSizeF(), startSize * 1.25, 0.01);
    EXPECT_GT(view->RowHeight(), startRow);
  }
  dlg->DestroyWindow();
}
