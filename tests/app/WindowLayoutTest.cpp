// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout on the screen it runs on (CTest runs this at several scale factors and
// screen sizes): at its default size it fits the screen or scrolls, made larger the lists and
// the notice box take the room, and no control ever overlaps another or leaves the window.
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "res/resource.h"

using namespace apptest;

namespace {

struct Placed {
  int id;
  QWidget* widget;
  bool group;
};

std::vector<Placed> PlacedControls(CVennorDlg& dlg) {
  std::vector<Placed> placed;
  for (const auto& [id, widget] : dlg.Controls())
    placed.push_back({id, widget, id == IDC_NOTICE_GROUP || id == IDC_LOGIN_GROUP});
  placed.push_back({0, dlg.Client()->findChild<QLabel*>(QStringLiteral("statusStrip")), false});
  return placed;
}

// The template's own overlap: the caption "涨:" reaches one dialog unit into its count.
bool TemplateOverlap(int a, int b) {
  return (a == IDC_ADVANCE_CAPTION && b == IDC_ADVANCE_COUNT) || (a == IDC_ADVANCE_COUNT && b == IDC_ADVANCE_CAPTION);
}

// No two controls overlap (a group box holds its own whole) beyond what the template has,
// and every one lies on the client.
void ExpectNothingOverlapsOrIsCut(CVennorDlg& dlg) {
  const std::vector<Placed> placed = PlacedControls(dlg);
  const QRect client = dlg.Client()->rect();
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const QRect a = placed[i].widget->geometry();
    EXPECT_TRUE(client.contains(a)) << "control " << placed[i].id << " leaves the window";
    EXPECT_FALSE(a.isEmpty()) << placed[i].id;
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const QRect b = placed[j].widget->geometry();
      if (!a.intersects(b)) continue;
      const bool held = (placed[i].group && a.contains(b)) || (placed[j].group && b.contains(a)) ||
                        TemplateOverlap(placed[i].id, placed[j].id);
      EXPECT_TRUE(held) << "controls " << placed[i].id << " and " << placed[j].id << " overlap";
    }
  }
}

QSize Available(const QDialog* w) { return w->screen()->availableGeometry().size(); }

class WindowLayoutTest : public WindowTest {
 protected:
  QRect Rect(int id) { return dlg->GetDlgItem(id)->geometry(); }
  QScrollArea* Scroll() { return dlg->Window()->findChild<QScrollArea*>(); }
};

}  // namespace

TEST_F(WindowLayoutTest, AtItsDefaultSizeTheWindowFitsTheScreenOrScrolls) {
  QDialog* w = dlg->Window();
  const QSize full = dlg->Client()->minimumSize();  // the template and the strip
  const QSize available = Available(w);
  SCOPED_TRACE(testing::Message() << "screen " << available.width() << "x" << available.height() << ", window "
                                  << full.width() << "x" << full.height() << ", scale "
                                  << qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString());
  EXPECT_EQ(w->size(), full.boundedTo(available));
  EXPECT_EQ(w->minimumSize(), full.boundedTo(available));
  EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()) || full.width() > available.width() ||
              full.height() > available.height());
  // The client keeps the template's size; what the screen cannot show is scrolled to.
  EXPECT_EQ(dlg->Client()->size(), full);
  EXPECT_EQ(Scroll()->horizontalScrollBar()->isVisible(), full.width() > available.width());
  EXPECT_EQ(Scroll()->verticalScrollBar()->isVisible(), full.height() > available.height());
  ExpectNothingOverlapsOrIsCut(*dlg);
  // The Login button can be scrolled into view (a tab stop brings it there itself).
  dlg->GetDlgItem(IDC_LOGIN_BUTTON)->setFocus();
  Scroll()->ensureWidgetVisible(dlg->GetDlgItem(IDC_LOGIN_BUTTON));
  Settle();
  const QRect login(dlg->GetDlgItem(IDC_LOGIN_BUTTON)->mapTo(Scroll()->viewport(), QPoint(0, 0)),
                    dlg->GetDlgItem(IDC_LOGIN_BUTTON)->size());
  EXPECT_TRUE(Scroll()->viewport()->rect().contains(login));
}

TEST_F(WindowLayoutTest, MadeLargerTheListsAndTheNoticeBoxTakeTheRoom) {
  QDialog* w = dlg->Window();
  const QSize full = dlg->Client()->minimumSize();
  const std::map<int, QRect> before = [&] {
    std::map<int, QRect> m;
    for (const auto& [id, widget] : dlg->Controls())
      if (id != IDC_STATIC) m[id] = widget->geometry();
    return m;
  }();
  const int stripHeight = dlg->Client()->findChild<QLabel*>(QStringLiteral("statusStrip"))->height();
  struct Case {
    const char* name;
    QSize extra;  // beyond the default size; empty: maximised
  };
  const Case cases[] = {
      {"wider", QSize(300, 0)}, {"taller", QSize(0, 240)}, {"odd sizes", QSize(37, 13)},
      {"much larger", QSize(900, 500)}, {"maximised", QSize()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.extra.isValid()) {
      w->showNormal();
      w->resize(full + c.extra);
    } else {
      w->showMaximized();
      ASSERT_TRUE(WaitUntil([&] { return w->isMaximized(); }));
    }
    Settle();
    const QSize client = dlg->Client()->size();
    const int dx = client.width() - full.width(), dy = client.height() - full.height();
    if (c.extra.isValid()) {
      ASSERT_EQ(w->size(), full + c.extra);
      EXPECT_EQ(QSize(dx, dy), c.extra);
    } else {
      // The window fills the screen (to a pixel where the scale leaves a fraction of one).
      EXPECT_LE(std::abs(w->frameGeometry().width() - Available(w).width()), 1);
      EXPECT_LE(std::abs(w->frameGeometry().height() - Available(w).height()), 1);
    }
    // A screen smaller than the window scrolls, even maximised.
    EXPECT_EQ(Scroll()->horizontalScrollBar()->isVisible(), w->width() < full.width());
    ExpectNothingOverlapsOrIsCut(*dlg);

    // The extra room goes to the lists and the notice box, all of it across and down.
    for (int id : {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4, IDC_RANKING_LIST, IDC_NOTICE_EDIT}) {
      EXPECT_GE(Rect(id).width(), before.at(id).width()) << id;
      EXPECT_GE(Rect(id).height(), before.at(id).height()) << id;
    }
    EXPECT_EQ(Rect(IDC_PICK_LIST1).width() - before.at(IDC_PICK_LIST1).width() + Rect(IDC_RANKING_LIST).width() -
                  before.at(IDC_RANKING_LIST).width(),
              dx);
    EXPECT_EQ(Rect(IDC_RANKING_LIST).right() - before.at(IDC_RANKING_LIST).right(), dx) << "at the right edge";
    int pickGrowth = 0;
    for (int id : {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4})
      pickGrowth += Rect(id).height() - before.at(id).height();
    EXPECT_EQ(pickGrowth, dy);
    EXPECT_EQ(Rect(IDC_RANKING_LIST).height() - before.at(IDC_RANKING_LIST).height() + Rect(IDC_NOTICE_EDIT).height() -
                  before.at(IDC_NOTICE_EDIT).height(),
              dy);
    if (dy > 100) {
      EXPECT_GT(Rect(IDC_RANKING_LIST).height() - before.at(IDC_RANKING_LIST).height(), dy / 2);
    }
    if (dx > 100) {
      EXPECT_GT(Rect(IDC_RANKING_LIST).width() - before.at(IDC_RANKING_LIST).width(), dx / 2);
    }
    // Titles stay above their lists; the login box keeps its size by the right edge.
    for (auto [title, list] : {std::pair{IDC_PICK_TITLE1, IDC_PICK_LIST1}, {IDC_PICK_TITLE2, IDC_PICK_LIST2},
                               {IDC_PICK_TITLE3, IDC_PICK_LIST3}, {IDC_PICK_TITLE4, IDC_PICK_LIST4},
                               {IDC_RANKING_TITLE, IDC_RANKING_LIST}}) {
      EXPECT_EQ(Rect(list).top() - Rect(title).top(), before.at(list).top() - before.at(title).top()) << title;
      EXPECT_GE(Rect(title).left(), Rect(list).left()) << title;
      EXPECT_LE(Rect(title).right(), Rect(list).right()) << title;
    }
    EXPECT_EQ(Rect(IDC_LOGIN_GROUP).size(), before.at(IDC_LOGIN_GROUP).size());
    EXPECT_EQ(Rect(IDC_LOGIN_BUTTON).topLeft() - Rect(IDC_LOGIN_GROUP).topLeft(),
              before.at(IDC_LOGIN_BUTTON).topLeft() - before.at(IDC_LOGIN_GROUP).topLeft());
    // The status bar and the strip keep to the bottom.
    for (int id : {IDC_SH_CAPTION, IDC_SH_INDEX, IDC_ADVANCE_COUNT, IDC_LIMITDOWN_COUNT, IDC_UNCHANGED_COUNT})
      EXPECT_EQ(Rect(id).translated(0, -dy), before.at(id)) << id;
    const QRect strip = dlg->Client()->findChild<QLabel*>(QStringLiteral("statusStrip"))->geometry();
    EXPECT_EQ(strip, QRect(0, client.height() - stripHeight, client.width(), stripHeight));
  }
  // Back to the default size, back to the template.
  w->showNormal();
  w->resize(full);
  Settle();
  for (const auto& [id, rect] : before) EXPECT_EQ(Rect(id), rect) << id;
}
