// SPDX-License-Identifier: GPL-3.0-or-later
// Outside text holding markup on the window's own widgets: message boxes, tool tips, window
// titles and the settings window show it as written and open no file it names.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWindow>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/SettingsDialog.h"
#include "platform/qt/MessagePresenter.h"
#include "platform/qt/PlainText.h"
#include "support/Files.h"

using namespace apptest;

namespace {

// Gives texts holding markup, some of them naming an image file that exists, to a message box, a
// tool tip, a window title and the settings window, and checks that each comes out as written.
// SetUp puts the image in a temporary folder. A round starts a FileOpens count on that path before
// it makes a widget, and reads the count after grab() has drawn the widgets, because rich text
// loads its images when it is laid out and drawn.
class PlainTextTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    image = dir.filePath(QStringLiteral("picture.png"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not read");
  }
  QTemporaryDir dir;
  QString image;
};

TEST_F(PlainTextTest, MessageBoxesToolTipsAndTitlesShowMarkupAsWritten) {
  std::vector<std::pair<const char*, QString>> texts = MarkupTexts(image);
  // Qt takes [*] in a window title as the place of the modified mark and drops it from the shown
  // title, so unescaped this one would come out as 今日轨迹.
  texts.push_back({"modified mark", QStringLiteral("今日[*]轨迹")});
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    FileOpens opens(image);

    QtMessagePresenter boxes;
    QPointer<QWidget> box = boxes.Open(dlg->Window(), AppName(), text);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return box->isVisible(); }));
    // The object name Qt itself gives to the text label of a QMessageBox.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    box->grab();
    box->close();

    QWidget tipped;
    tipped.resize(200, 40);
    tipped.show();
    SetPlainToolTip(&tipped, text);
    const QString tip = tipped.toolTip();
    // A tool tip has no text format to set: Qt guesses from the text. If it would guess rich text,
    // what counts is the text left after rendering; otherwise the string itself.
    EXPECT_EQ(Qt::mightBeRichText(tip) ? ShownAsRichText(tip) : tip, text) << tip.toStdString();
    QToolTip::showText(tipped.mapToGlobal(QPoint(10, 10)), tip, &tipped);
    QLabel* shown = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) shown = qobject_cast<QLabel*>(w);
      return shown != nullptr;
    }));
    shown->grab();
    QToolTip::hideText();

    SetPlainWindowTitle(&tipped, text);
    Settle();
    ASSERT_NE(tipped.windowHandle(), nullptr);
    // The window handle holds the title after Qt has handled [*]; windowTitle() would still give
    // the string as it was set.
    EXPECT_EQ(tipped.windowHandle()->title(), text);

    EXPECT_EQ(opens.Count(), 0) << "the image was read";
  }
}

TEST_F(PlainTextTest, TheSettingsWindowQuotesAFilesKeysAsWritten) {
  for (const auto& [name, text] : MarkupTexts(image)) {
    if (text.contains(QLatin1Char('='))) continue;  // a key ends at its first '='
    SCOPED_TRACE(name);
    FileOpens opens(image);
    const QString path = dir.filePath(QStringLiteral("vennor.ini"));
    // The key stands twice, so reading the file finds a problem and the message has to quote the
    // key.
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteText(path, text + QStringLiteral("=1\n") + text + QStringLiteral("=2\n")));
    SettingsDialog settings(path, false);
    settings.show();
    ASSERT_TRUE(settings.Message().contains(text)) << settings.Message().toStdString();
    for (QLabel* label : settings.findChildren<QLabel*>())
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    settings.grab();
    EXPECT_EQ(opens.Count(), 0) << "the image was read";
  }
}

}  // namespace
