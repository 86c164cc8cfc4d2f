// SPDX-License-Identifier: GPL-3.0-or-later
// Copying from the lists and exporting them: the real clipboard, real files in a temporary
// folder, the context menu's own actions.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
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

// Runs the copy and export entries of the window's lists through key presses, context-menu entries
// and direct calls, then looks at the clipboard, the files written and the messages the presenter
// recorded. Before each test a known text goes on the clipboard, so that a copy that did nothing
// can be told from one that worked. Exports started from the menu ask a save-path chooser for
// their file, so a test installs its own chooser before it triggers the entry.
class ListCopyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }
  ListViewWidget* View(int id) { return static_cast<ListViewWidget*>(dlg->GetDlgItem(id)); }
  ListActions* Actions(FeedList which) { return dlg->Lists().Actions(which); }
  QString Clip() { return QGuiApplication::clipboard()->text(); }
  // Triggers the context-menu entry `text` as opened on `row`.
  void Choose(int id, int row, const QString& text) {
    // The menu belongs to this function and is deleted on return, so the entry is triggered while
    // the menu still lives.
    std::unique_ptr<QMenu> menu(View(id)->CreateContextMenu(row));
    for (QAction* action : menu->actions())
      if (action->text() == text) {
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(action->isEnabled()) << text.toStdString();
        action->trigger();
        return;
      }
    FAIL() << "no entry " << text.toStdString();
  }

};

}  // namespace

TEST_F(ListCopyTest, CtrlCCopiesTheSelectedRowAsShownUnderTheCaptions) {
  ListViewWidget* view = View(IDC_PICK_LIST1);
  CXListCtrl& list = *dlg->ListControl(IDC_PICK_LIST1);
  view->setFocus(Qt::TabFocusReason);
  Settle();
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clip(), "before") << "no row selected: nothing copied";

  // With nothing selected the first Down lands on row 0, the second on row 1.
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Down);  // row 1
  // Tabs separate the copied columns, so a tab inside a cell has to come out as a space; otherwise
  // this row would paste as five fields instead of four.
  list.SetItemText(1, 1, QStringLiteral("平安\t银行"));  // what the list shows now
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clip().toStdString(), "代码\t名称\t收益\t涨幅\n300302\t平安 银行\t12.01%\t10.01%");

  // An emptied row copies nothing.
  for (int c = 0; c < 4; ++c) list.SetItemText(1, c, QString());
  // The clipboard still holds the row copied above; a new text shows that this key press leaves it
  // alone.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Clip(), "kept");
}

TEST_F(ListCopyTest, ContextMenuCopiesTheCodeOrTheRow) {
  std::unique_ptr<QMenu> menu(View(IDC_RANKING_LIST)->CreateContextMenu(0));
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  // The trail entry carries the code of the row the menu was opened on, here row 0.
  EXPECT_EQ(texts, (QStringList{"复制代码", "复制整行", "导出 CSV…", "导出 Excel…", "", "加入自选", "移出自选", "",
                                 "今日轨迹 300301", "今日提醒", "今日市场", "", "恢复默认布局", "设置…"}));  // "": a separator

  Choose(IDC_RANKING_LIST, 2, QStringLiteral("复制代码"));
  // The placeholder codes count up from 300301 at row 0, so row 2 holds 300303.
  EXPECT_EQ(Clip(), "300303") << "the ranking list's code is its second column";
  Choose(IDC_PICK_LIST3, 3, QStringLiteral("复制代码"));
  EXPECT_EQ(Clip(), "300304");
  Choose(IDC_RANKING_LIST, 0, QStringLiteral("复制整行"));
  EXPECT_EQ(Clip().toStdString(),
            "序号\t代码\t名称\t现价\t涨幅\t涨速\t量比\t主力\t机构\t加油\t多空\t累计\t抓牛\n"
            "01\t300301\tKelvaro\t888.88\t10.03%\t8.8%\t38\t1888\t288\t588\t99\t987\t100");

  // Opened on no row: only the exports are on.
  std::unique_ptr<QMenu> none(View(IDC_RANKING_LIST)->CreateContextMenu(-1));
  // Copying needs a row, exporting takes the whole list: entries 0 and 1 are the copies, 2 and 3
  // the exports.
  EXPECT_FALSE(none->actions()[0]->isEnabled());
  EXPECT_FALSE(none->actions()[1]->isEnabled());
  EXPECT_TRUE(none->actions()[2]->isEnabled());
  EXPECT_TRUE(none->actions()[3]->isEnabled());
}

TEST_F(ListCopyTest, ExportsWriteTheWholeListOrNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CXListCtrl& list = *dlg->ListControl(IDC_PICK_LIST3);
  // The two texts that CSV has to quote: one holds the separator, the other holds quotes, which
  // are doubled inside the quoted field.
  list.SetItemText(0, 1, QStringLiteral("平安,银行"));
  list.SetItemText(1, 1, QStringLiteral("say \"hi\""));
  QString suggested;
  // Answers in place of a file dialog: it notes the name offered and returns a path in the
  // temporary folder.
  Actions(FeedList::Pick3)->SetSavePathChooser([&](QWidget*, const QString& name) {
    suggested = name;
    return dir.filePath(QStringLiteral("out.csv"));
  });
  Choose(IDC_PICK_LIST3, -1, QStringLiteral("导出 CSV…"));
  EXPECT_EQ(suggested, "抄底出票就买.csv");
  QFile file(dir.filePath(QStringLiteral("out.csv")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file opens with the UTF-8 byte order mark, and each line ends in CR LF, the last one too.
  EXPECT_EQ(file.readAll().toStdString(),
            "\xEF\xBB\xBF"
            "代码,名称,收益,涨幅\r\n"
            "300301,\"平安,银行\",12.03%,10.03%\r\n"
            "300302,\"say \"\"hi\"\"\",12.03%,10.03%\r\n"
            "300303,Kelvaro,12.03%,10.03%\r\n"
            "300304,Kelvaro,12.03%,10.03%\r\n");
  EXPECT_TRUE(presenter.shown.empty());

  // Cancelled: nothing written, nothing said.
  Actions(FeedList::Pick3)->SetSavePathChooser([](QWidget*, const QString&) { return QString(); });
  // The empty path returned by the chooser is what a cancelled dialog gives.
  Choose(IDC_PICK_LIST3, -1, QStringLiteral("导出 CSV…"));
  EXPECT_TRUE(presenter.shown.empty());

  // The workbook, from its own entry (what it holds: tests/export).
  Actions(FeedList::Pick3)->SetSavePathChooser([&](QWidget*, const QString& name) {
    suggested = name;
    return dir.filePath(QStringLiteral("out.xlsx"));
  });
  Choose(IDC_PICK_LIST3, -1, QStringLiteral("导出 Excel…"));
  EXPECT_EQ(suggested, "抄底出票就买.xlsx");
  QFile workbook(dir.filePath(QStringLiteral("out.xlsx")));
  ASSERT_TRUE(workbook.open(QIODevice::ReadOnly));
  // An xlsx workbook is a zip archive, and those begin with the letters PK.
  EXPECT_EQ(workbook.read(2), "PK");
  EXPECT_TRUE(presenter.shown.empty());

  // Folders that cannot be written (these refuse root as well): a clear message each time
  // and nothing left behind, from either export.
  QFile plain(dir.filePath(QStringLiteral("plain")));
  // Opened and closed only so that a regular file exists where the first bad path needs a folder.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // In turn: the parent is a file, the parent does not exist, the target is itself a folder.
  const QString bad[] = {dir.filePath(QStringLiteral("plain/out")), dir.filePath(QStringLiteral("missing/out")), dir.path()};
  for (auto write : {&ListActions::ExportCsv, &ListActions::ExportXlsx}) {
    for (const QString& path : bad) {
      // Each attempt must give exactly one message, so those of the attempt before are dropped.
      presenter.shown.clear();
      EXPECT_FALSE((Actions(FeedList::Pick3)->*write)(path)) << path.toStdString();
      ASSERT_EQ(presenter.shown.size(), 1u);
      EXPECT_TRUE(presenter.shown[0].text.startsWith(QStringLiteral("导出失败：无法写入 ") + path)) << presenter.shown[0].text.toStdString();
    }
  }
  // Hidden entries are listed as well, so a temporary file left by a failed export would show up
  // here.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"out.csv", "out.xlsx", "plain"}));
}
