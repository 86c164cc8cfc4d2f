// SPDX-License-Identifier: GPL-3.0-or-later
// The watch list (自选) in the real window: the lists' menu entries writing the real file in a
// temporary folder, and the rows of watched stocks marked in every list (bold, described as
// 自选 to assistive technology, colours and texts as they were) as the file changes on disk.
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMenu>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/ControlMap.h"
#include "app/VennorDlg.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "support/Files.h"

using namespace apptest;

namespace {

class WatchListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_dir.isValid());
    Open(m_dir.filePath(QStringLiteral("vennor/watchlist.txt")));
  }
  void Open(const QString& path) {
    m_path = path;
    dlg = std::make_unique<CVennorDlg>(presenter);
    dlg->Lists().KeepWatchListIn(path);
    ASSERT_TRUE(dlg->Create());
    Settle();
  }

  ListViewWidget* View(int id) { return static_cast<ListViewWidget*>(dlg->GetDlgItem(id)); }
  QAction* Entry(QMenu& menu, const char16_t* text) {
    for (QAction* a : menu.actions())
      if (a->text() == QString::fromUtf16(text)) return a;
    return nullptr;
  }
  QByteArray File() { return testsupport::ReadBytes(m_path); }
  // An editor's save: a new file renamed over the old one.
  void Write(const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    QSaveFile f(m_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    ASSERT_TRUE(f.commit());
  }
  // Rows marked in each list, in FeedList order.
  std::vector<std::vector<int>> Marked() {
    std::vector<std::vector<int>> out;
    for (FeedList which : kFeedLists) {
      const CXListCtrl& list = *dlg->ListControl(ControlIdOf(which));
      std::vector<int> rows;
      for (int r = 0; r < list.GetItemCount(); ++r)
        if (list.RowMarked(r)) rows.push_back(r);
      out.push_back(rows);
    }
    return out;
  }
  static std::vector<std::vector<int>> InEveryList(std::vector<int> rows) { return std::vector<std::vector<int>>(5, rows); }
  // The ranking list's cell as assistive technology reads it: its name and description.
  std::pair<QString, QString> Read(int row, int column) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(View(IDC_RANKING_LIST));
    QAccessibleInterface* cell = table->tableInterface()->cellAt(row, column);
    if (cell == nullptr) return {};
    return {cell->text(QAccessible::Name), cell->text(QAccessible::Description)};
  }

  QTemporaryDir m_dir;
  QString m_path;
  RecordingPresenter presenter;
  std::unique_ptr<CVennorDlg> dlg;
};

}  // namespace

TEST_F(WatchListWindowTest, TheMenuEntriesWriteTheFileAndEveryListMarksTheStock) {
  EXPECT_EQ(Marked(), InEveryList({}));
  ListViewWidget* ranking = View(IDC_RANKING_LIST);
  const CXListCtrl& list = *dlg->ListControl(IDC_RANKING_LIST);
  const QImage before = ranking->viewport()->grab().toImage();
  const QVariant foreground = ranking->model()->index(2, 4).data(Qt::ForegroundRole);
  const QVariant background = ranking->model()->index(2, 4).data(Qt::BackgroundRole);

  // Opened on row 2 (300303); a frame puts another stock there before the entry is chosen.
  std::unique_ptr<QMenu> menu(ranking->CreateContextMenu(2));
  ASSERT_NE(Entry(*menu, u"加入自选"), nullptr);
  EXPECT_TRUE(Entry(*menu, u"加入自选")->isEnabled());
  EXPECT_FALSE(Entry(*menu, u"移出自选")->isEnabled());
  dlg->ListControl(IDC_RANKING_LIST)->SetItemText(2, 1, QStringLiteral("600999"));
  Entry(*menu, u"加入自选")->trigger();
  EXPECT_EQ(File(), "300303\n");
  // The placeholder rows hold 300303 in row 2 of every list; the ranking row now shows another.
  EXPECT_EQ(Marked(), (std::vector<std::vector<int>>{{2}, {2}, {2}, {2}, {}}));
  dlg->ListControl(IDC_RANKING_LIST)->SetItemText(2, 1, QStringLiteral("300303"));
  EXPECT_EQ(Marked(), InEveryList({2}));

  // The mark is the font and the description: texts and colours stay the list's.
  Settle();
  const QImage after = ranking->viewport()->grab().toImage();
  const QRect row1 = ranking->CellRect(1, 0).united(ranking->CellRect(1, list.GetColumnCount() - 1));
  const QRect row2 = ranking->CellRect(2, 0).united(ranking->CellRect(2, list.GetColumnCount() - 1));
  EXPECT_EQ(before.copy(row1), after.copy(row1)) << "a row not watched looks as it did";
  EXPECT_NE(before.copy(row2), after.copy(row2)) << "the watched row is drawn bold";
  EXPECT_EQ(ranking->model()->index(2, 4).data(Qt::ForegroundRole), foreground);
  EXPECT_EQ(ranking->model()->index(2, 4).data(Qt::BackgroundRole), background);
  EXPECT_TRUE(qvariant_cast<QFont>(ranking->model()->index(2, 0).data(Qt::FontRole)).bold());
  const QRect cell = ranking->CellRect(2, 5).adjusted(0, 0, -1, -1);
  EXPECT_GT(CountPixels(after, cell, list.GetItemBkColor(2, 5)), CountPixels(before, cell, list.GetItemBkColor(2, 5)) * 8 / 10)
      << "the same background, bold text covering a little more of it";
  EXPECT_EQ(Read(2, 1), (std::pair<QString, QString>{QStringLiteral("300303"), QStringLiteral("自选")}));
  EXPECT_EQ(Read(1, 1), (std::pair<QString, QString>{QStringLiteral("300302"), QString()}));

  // Opened again on that row: only 移出自选, and it takes the line out.
  menu.reset(View(IDC_PICK_LIST2)->CreateContextMenu(2));
  EXPECT_FALSE(Entry(*menu, u"加入自选")->isEnabled());
  ASSERT_TRUE(Entry(*menu, u"移出自选")->isEnabled());
  Entry(*menu, u"移出自选")->trigger();
  EXPECT_EQ(File(), "\n");
  EXPECT_EQ(Marked(), InEveryList({}));
  EXPECT_EQ(Read(2, 1).second, QString());

  // A row with no code has both entries off.
  for (int c = 0; c < 4; ++c) dlg->ListControl(IDC_PICK_LIST4)->SetItemText(0, c, QString());
  menu.reset(View(IDC_PICK_LIST4)->CreateContextMenu(0));
  EXPECT_FALSE(Entry(*menu, u"加入自选")->isEnabled());
  EXPECT_FALSE(Entry(*menu, u"移出自选")->isEnabled());
  EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(WatchListWindowTest, TheMarksFollowTheFileWhenItChangesOnDisk) {
  // Its folder is made by the first save, after the window has started.
  Write("# by hand\n300301\n300304  # and this\n");
  ASSERT_TRUE(WaitUntil([&] { return Marked() == InEveryList({0, 3}); }, std::chrono::seconds(10)))
      << "marked rows in the ranking list: " << Marked()[4].size();
  Write("# by hand\n300304\n");
  ASSERT_TRUE(WaitUntil([&] { return Marked() == InEveryList({3}); }, std::chrono::seconds(10)));
  EXPECT_EQ(Read(3, 0).second, QStringLiteral("自选"));

  // The menu keeps the comments it found.
  std::unique_ptr<QMenu> menu(View(IDC_PICK_LIST1)->CreateContextMenu(1));
  Entry(*menu, u"加入自选")->trigger();
  EXPECT_EQ(File(), "# by hand\n300304\n300302\n");
  QFile::remove(m_path);
  ASSERT_TRUE(WaitUntil([&] { return Marked() == InEveryList({}); }, std::chrono::seconds(10)));
}

TEST_F(WatchListWindowTest, AListThatCannotBeWrittenSaysSoAndChangesNothing) {
  // The list's folder would have to be made inside a file.
  QFile blocker(m_dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  dlg.reset();
  Open(m_dir.filePath(QStringLiteral("file/watchlist.txt")));
  std::unique_ptr<QMenu> menu(View(IDC_RANKING_LIST)->CreateContextMenu(0));
  Entry(*menu, u"加入自选")->trigger();
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.startsWith(QStringLiteral("无法修改自选列表"))) << presenter.shown[0].text.toStdString();
  EXPECT_EQ(Marked(), InEveryList({}));
}

// A list at its bound of codes: 加入自选 says why it cannot, and 移出自选 still works, after
// which the add does.
TEST_F(WatchListWindowTest, AnAddPastTheBoundSaysSoAndRemovingStillWorks) {
  QByteArray full = "300301\n";
  for (int i = 1; i < kWatchListMaxCodes; ++i) full += QByteArray::number(100000 + i) + '\n';
  Write(full);
  dlg->Lists().Watch()->Reload();
  ASSERT_EQ(Marked(), InEveryList({0}));
  std::unique_ptr<QMenu> menu(View(IDC_RANKING_LIST)->CreateContextMenu(2));
  Entry(*menu, u"加入自选")->trigger();
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.startsWith(QStringLiteral("无法修改自选列表"))) << presenter.shown[0].text.toStdString();
  EXPECT_TRUE(presenter.shown[0].text.contains(QStringLiteral("上限"))) << presenter.shown[0].text.toStdString();
  EXPECT_EQ(File(), full);
  EXPECT_EQ(Marked(), InEveryList({0}));

  menu.reset(View(IDC_RANKING_LIST)->CreateContextMenu(0));
  Entry(*menu, u"移出自选")->trigger();
  EXPECT_EQ(File(), full.mid(7));
  menu.reset(View(IDC_RANKING_LIST)->CreateContextMenu(2));
  Entry(*menu, u"加入自选")->trigger();
  EXPECT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(Marked(), InEveryList({2}));
}
