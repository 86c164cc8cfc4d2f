// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window on the screen it opens on (CTest runs this on screens of 1920x1080,
// 1366x768 and 1024x600): whole inside the available area with its buttons, the form
// scrolling, every refusal readable whole, and Tab going down the form as it stands.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/SettingsDialog.h"
#include "settings/Settings.h"

using namespace apptest;

namespace {

// Hand-edited values the window refuses, each named below its control at length.
const QByteArray kFile =
    "FeedServerAddress=10.0.0\n"
    "SnapshotHost=host/with/a/path/that/is/not/a/host/at/all/and/goes/on/for/a/while\n"
    "JournalDays=a number that is no number at all, written by hand some time ago\n"
    "JournalMaxMiB=999999999999\n"
    "AlertRankingTop=99\n";

class SettingsLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("vennor.ini"));
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kFile);
  }
  QTemporaryDir m_dir;
  QString m_path;
};

TEST_F(SettingsLayoutTest, TheWindowFitsItsScreenAndItsFormScrolls) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  SCOPED_TRACE(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()).toStdString());
  // Opened over a main window that fills the screen, as a maximised one does.
  QWidget parent;
  parent.setGeometry(area);
  parent.show();
  SettingsDialog dialog(m_path, false, &parent);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Settle();

  EXPECT_TRUE(area.contains(dialog.frameGeometry())) << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height();
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  ASSERT_EQ(buttons->buttons().size(), 2);
  for (QAbstractButton* b : buttons->buttons()) {
    const QRect global(b->mapToGlobal(QPoint(0, 0)), b->size());
    EXPECT_TRUE(b->isVisible() && area.contains(global)) << b->text().toStdString();
    EXPECT_FALSE(dialog.Form()->geometry().intersects(QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size())));
  }
  QScrollArea* form = dialog.Form();
  const int page = form->widget()->height(), view = form->viewport()->height();
  EXPECT_EQ(form->verticalScrollBar()->maximum() > 0, page > view) << page << " in " << view;
  if (area.height() < 1000) {
    EXPECT_GT(form->verticalScrollBar()->maximum(), 0) << "the whole form cannot fit, so it scrolls";
  }
  EXPECT_LE(form->widget()->width(), form->viewport()->width()) << "nothing is cut at the right";

  // Every refusal whole: wrapped to the width it has, as tall as its lines, inside the form.
  int errors = 0;
  for (QLabel* label : form->widget()->findChildren<QLabel*>()) {
    if (!label->objectName().endsWith(QStringLiteral("Error")) || !label->isVisible()) continue;
    ++errors;
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_TRUE(label->wordWrap());
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
    EXPECT_LE(label->minimumSizeHint().width(), label->width());
    const QRect inPage(label->mapTo(form->widget(), QPoint(0, 0)), label->size());
    EXPECT_TRUE(form->widget()->rect().contains(inPage));
  }
  EXPECT_GE(errors, 4) << "the file's refused values are named";
}

// From the first field on, each next stop is below the one before, or beside it to the
// right, and the stops end with the buttons below the form.
TEST_F(SettingsLayoutTest, TabFollowsTheFieldsAsTheyStand) {
  SettingsDialog dialog(m_path, false);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Settle();
  QWidget* page = dialog.Form()->widget();
  // Where a widget stands in the form laid out whole (the part scrolled away included).
  const auto at = [&](QWidget* w) {
    if (page->isAncestorOf(w)) return QRect(w->mapTo(page, QPoint(0, 0)), w->size());
    return QRect(w->mapTo(&dialog, QPoint(0, 0)) + QPoint(0, page->height()), w->size());
  };
  QWidget* first = dialog.Field(QStringLiteral("FeedServerAddress"));
  ASSERT_NE(first, nullptr);
  std::vector<QWidget*> stops;
  for (QWidget* w = first; w != nullptr && (stops.empty() || w != first); w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isVisibleTo(&dialog) || !w->isEnabled() || w->focusProxy()) continue;
    stops.push_back(w);
    if (stops.size() > 100) break;
  }
  int fields = 0;
  for (const SettingKey& key : kSettingKeys)
    if (std::find(stops.begin(), stops.end(), dialog.Field(QString::fromLatin1(key.key))) != stops.end()) ++fields;
  EXPECT_EQ(fields, static_cast<int>(kSettingKeyCount)) << "every field is a stop";
  ASSERT_GE(stops.size(), kSettingKeyCount + 2);
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const QRect prev = at(stops[i - 1]), next = at(stops[i]);
    const bool below = next.top() >= prev.bottom();
    const bool right = next.left() >= prev.right() && next.top() < prev.bottom() && next.bottom() > prev.top();
    EXPECT_TRUE(below || right) << stops[i - 1]->objectName().toStdString() << " then " << stops[i]->objectName().toStdString();
  }
  EXPECT_NE(qobject_cast<QAbstractButton*>(stops.back()), nullptr) << "the buttons come last";
}

}  // namespace
