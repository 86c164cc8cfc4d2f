// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window on real widgets against a real file: what it writes, what it refuses,
// a folder it cannot write, and how the main window opens it.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "app/SettingsDialog.h"
#include "app/VennorDlg.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"
#include "support/TestSupport.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

const QByteArray kFile =
    "; my notes, kept\r\n"
    "FeedServerAddress = 10.0.0.1\r\n"
    "SnapshotHost=127.0.0.1:18080\r\n"
    "LimitStatsHost=127.0.0.1:18080\r\n"
    "BreadthHost=127.0.0.1:18080\r\n"
    "IndexQuoteHost=127.0.0.1:18080\r\n"
    "IndexQuoteToken=0123456789abcdef0123456789abcdef\r\n"
    "SomethingNewer=a,b;c # d\r\n"
    "\r\n"
    "[Elsewhere]\r\n"
    "JournalDays=3\r\n";

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("vennor.ini"));
  }
  QTemporaryDir m_dir;
  QString m_path;
};

TEST_F(SettingsDialogTest, SavingChangesOnlyTheEditedValues) {
  WriteBytes(m_path, kFile);
  ::chmod(QFile::encodeName(m_path).constData(), 0644);
  SettingsDialog dialog(m_path, false);
  for (const SettingKey& key : kSettingKeys) ASSERT_NE(dialog.Field(QString::fromLatin1(key.key)), nullptr) << key.key;
  EXPECT_EQ(dialog.Field(QStringLiteral("IndexQuoteToken"))->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.Field(QStringLiteral("FeedServerAddress"))->text(), QStringLiteral("10.0.0.1"));
  EXPECT_EQ(dialog.Field(QStringLiteral("JournalDays"))->text(), QString()) << "another section's key is not used";

  dialog.Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.2"));
  dialog.Field(QStringLiteral("StockUrlTemplate"))->setText(QStringLiteral(" https://q.example/s?c={code},x;y "));
  dialog.Field(QStringLiteral("JournalDays"))->setText(QStringLiteral("5"));
  ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
  EXPECT_EQ(ReadBytes(m_path).toStdString(),
            "; my notes, kept\r\n"
            "FeedServerAddress = 10.0.0.2\r\n"
            "SnapshotHost=127.0.0.1:18080\r\n"
            "LimitStatsHost=127.0.0.1:18080\r\n"
            "BreadthHost=127.0.0.1:18080\r\n"
            "IndexQuoteHost=127.0.0.1:18080\r\n"
            "IndexQuoteToken=0123456789abcdef0123456789abcdef\r\n"
            "SomethingNewer=a,b;c # d\r\n"
            "StockUrlTemplate=https://q.example/s?c={code},x;y\r\n"
            "JournalDays=5\r\n"
            "\r\n"
            "[Elsewhere]\r\n"
            "JournalDays=3\r\n");
  EXPECT_EQ(ModeOf(m_path), 0600u);
  EXPECT_FALSE(dialog.NeedsNewLogin());
  const Settings back = Settings::LoadFile(m_path);
  EXPECT_EQ(back.Value(kStockUrlTemplate), QStringLiteral("https://q.example/s?c={code},x;y"));
  EXPECT_EQ(back.Integer(kJournalDays), 5);
  EXPECT_TRUE(back.FileProblems().isEmpty());

  // Saved again unchanged: the same bytes.
  const QByteArray once = ReadBytes(m_path);
  SettingsDialog again(m_path, true);
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadBytes(m_path), once);
  EXPECT_FALSE(again.NeedsNewLogin());
  again.Field(QStringLiteral("BreadthHost"))->setText(QStringLiteral("127.0.0.1:18081"));
  ASSERT_TRUE(again.Save());
  EXPECT_TRUE(again.NeedsNewLogin()) << "a host is read at Login";
}

TEST_F(SettingsDialogTest, ABadValueIsShownBesideItsFieldAndNothingIsWritten) {
  struct Case { const char* key; const char* value; const char* error; };
  const Case cases[] = {
      {"FeedServerAddress", "10.0.0", "不是 IPv4 地址"},
      {"FeedServerAddress", "", "缺失"},
      {"SnapshotHost", "host/path?x", "无效"},
      {"BreadthHost", " ", "缺失"},
      {"JournalDays", "0", "应为 1 到 3650 的整数"},
      {"FeedConnectTimeoutMs", "3 s", "应为 1 到 600000 的整数"},
      {"SnapshotGDivisor", "-1", "应为正整数"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    WriteBytes(m_path, kFile);
    SettingsDialog dialog(m_path, false);
    const QString key = QString::fromLatin1(c.key);
    dialog.Field(key)->setText(QString::fromUtf8(c.value));
    dialog.Field(QStringLiteral("JournalMaxMiB"))->setText(QStringLiteral("100"));  // a sound edit beside it
    EXPECT_FALSE(dialog.Save());
    EXPECT_EQ(dialog.FieldError(key).toStdString(), c.error);
    EXPECT_TRUE(dialog.FieldError(QStringLiteral("JournalMaxMiB")).isEmpty());
    EXPECT_FALSE(dialog.Saved());
    EXPECT_EQ(ReadBytes(m_path), kFile);
  }
}

// A file whose reading found problems is never written: the window could not say what the
// rewritten file would mean.
TEST_F(SettingsDialogTest, AFileWithProblemsIsNeverWritten) {
  const QByteArray cases[] = {"FeedServerAddress=10.0.0.1\nnot a setting\n", "Journal=1\nJournal=0\n",
                              QByteArray("FeedServerAddress=10.0.0.1\n\xff\n"), QByteArray(1024 * 1024 + 1, ';')};
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.left(40).toStdString());
    WriteBytes(m_path, bytes);
    SettingsDialog dialog(m_path, false);
    EXPECT_TRUE(dialog.Message().contains(QStringLiteral("设置文件有问题"))) << dialog.Message().toStdString();
    dialog.Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(dialog.Save());
    EXPECT_EQ(ReadBytes(m_path), bytes);
  }
}

// As root the permission bits do not bind: the check then runs as the user nobody.
TEST_F(SettingsDialogTest, AFolderThatCannotBeWrittenLeavesTheOldFile) {
  // A folder that cannot be made (a file stands where it would go).
  WriteBytes(m_dir.filePath(QStringLiteral("plain")), "x");
  {
    SettingsDialog dialog(m_dir.filePath(QStringLiteral("plain/vennor/vennor.ini")), false);
    for (const char* host : {"SnapshotHost", "LimitStatsHost", "BreadthHost", "IndexQuoteHost"})
      dialog.Field(QString::fromLatin1(host))->setText(QStringLiteral("127.0.0.1:18080"));
    dialog.Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(dialog.Save());
    EXPECT_TRUE(dialog.Message().contains(QStringLiteral("未保存"))) << dialog.Message().toStdString();
  }
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("VENNOR_TEST_AS_NOBODY")) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out = m_dir.filePath(QStringLiteral("child.out")).toStdString();
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
    testsupport::ChildProcess child(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", self,
         "--gtest_filter=SettingsDialogTest.AFolderThatCannotBeWrittenLeavesTheOldFile"},
        // The test's screen file sits in the checkout, which may be a folder nobody cannot read
        // (a mktemp -d clone); a dialog needs no large screen.
        out, out + ".err", {"VENNOR_TEST_AS_NOBODY=1", "TMPDIR=/tmp", "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(child.Wait(60s), 0) << testsupport::ReadFile(out) << testsupport::ReadFile(out + ".err");
    return;
  }
  WriteBytes(m_path, kFile);
  ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), 0600), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0500), 0);
  SettingsDialog dialog(m_path, false);
  dialog.Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.9"));
  EXPECT_FALSE(dialog.Save());
  ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
  EXPECT_TRUE(dialog.Message().contains(QStringLiteral("原文件未改动"))) << dialog.Message().toStdString();
  EXPECT_EQ(ReadBytes(m_path), kFile);
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("plain"), QStringLiteral("vennor.ini")}))
      << "no file left behind";
}

// The file gone, or changed by another hand, while the window is open: the save writes every
// value the form shows into the file as it is then, and keeps what the other hand wrote.
TEST_F(SettingsDialogTest, AFileGoneOrChangedSinceItWasReadGetsEveryShownValue) {
  struct Case {
    const char* name;
    QByteArray meanwhile;  // empty: the file is deleted
    QByteArray kept;       // lines of the other hand that must stay
  };
  const Case cases[] = {
      {"deleted", QByteArray(), QByteArray()},
      {"changed by another hand",
       "# written by a script\nFeedServerAddress=10.9.9.9\nSnapshotHost=192.168.1.1:80\nTheirKey=1\n[Theirs]\nx=y\n",
       "# written by a script\nTheirKey=1\n[Theirs]\nx=y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_path, kFile);
    SettingsDialog dialog(m_path, false);
    dialog.Field(QStringLiteral("JournalDays"))->setText(QStringLiteral("7"));
    std::map<QString, QString> shown;
    for (const SettingKey& key : kSettingKeys) {
      const QString name = QString::fromLatin1(key.key);
      shown[name] = dialog.Field(name)->text();
    }
    if (c.meanwhile.isEmpty())
      ASSERT_TRUE(QFile::remove(m_path));
    else
      WriteBytes(m_path, c.meanwhile);

    ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
    EXPECT_TRUE(dialog.Message().startsWith(QStringLiteral("已保存"))) << dialog.Message().toStdString();
    const QByteArray bytes = ReadBytes(m_path);
    const SettingsText back = SettingsText::Parse(bytes);
    EXPECT_TRUE(back.Problems().isEmpty());
    for (const auto& [key, value] : shown) {
      if (value.isEmpty()) continue;
      const auto it = back.Values().find(key);
      ASSERT_NE(it, back.Values().end()) << key.toStdString() << " left out:\n" << bytes.toStdString();
      EXPECT_EQ(it->second, value) << key.toStdString();
    }
    for (const QByteArray& line : c.kept.split('\n'))
      EXPECT_TRUE(bytes.contains(line)) << line.toStdString() << " lost:\n" << bytes.toStdString();
    EXPECT_EQ(ModeOf(m_path), 0600u);
  }
}

// A settings file kept elsewhere (a dotfiles repository) and linked: the file it names is
// written, the link stays.
TEST_F(SettingsDialogTest, ALinkedFileIsWrittenWhereItIsAndStaysLinked) {
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("dotfiles")));
  const QString real = m_dir.filePath(QStringLiteral("dotfiles/vennor.ini"));
  WriteBytes(real, kFile);
  ASSERT_TRUE(QFile::link(real, m_path));
  SettingsDialog dialog(m_path, false);
  dialog.Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.3"));
  ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
  EXPECT_TRUE(QFileInfo(m_path).isSymLink());
  EXPECT_TRUE(ReadBytes(real).contains("FeedServerAddress = 10.0.0.3\r\n"));
  EXPECT_EQ(ModeOf(real), 0600u);
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("vennor.ini")});
}

// A full disk: the old file byte for byte, and the window says why, never 已保存. In a child
// with a private tmpfs of its own (root only).
TEST_F(SettingsDialogTest, AFullDiskKeepsTheFileAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  const QString mount = m_dir.filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(mount));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto body = [&]() -> int {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=64k") != 0) return 77;
      const QString file = mount + QStringLiteral("/vennor.ini");
      {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(kFile) != kFile.size()) return 2;
      }
      SettingsDialog dialog(file, false);
      {
        QFile filler(mount + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly)) return 2;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
      }
      dialog.Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.2"));
      if (dialog.Save() || dialog.Saved()) return 3;
      const QString message = dialog.Message();
      if (message.contains(QStringLiteral("已保存")) || !message.contains(QStringLiteral("未保存")) ||
          !message.contains(QStringLiteral("No space left on device")))
        return 4;
      if (ReadBytes(file) != kFile) return 5;
      if (QDir(mount).entryList(QDir::Files | QDir::Hidden) != QStringList({QStringLiteral("filler"), QStringLiteral("vennor.ini")}))
        return 6;
      return 0;
    };
    _exit(body());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: set-up, 3: reported saved, 4: message, 5: file changed, 6: temporary left";
}

// The main window: the lists' menu, Ctrl+, and the first Login without a feed address.
class SettingsWindowTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    m_oldConfig = qgetenv("VENNOR_CONFIG");
    qputenv("VENNOR_CONFIG", QFile::encodeName(m_path));
  }
  void TearDown() override {
    m_dlg.reset();
    qputenv("VENNOR_CONFIG", m_oldConfig);
  }
  void Open() {
    m_dlg = std::make_unique<CVennorDlg>(m_presenter, Settings::Load());
    ASSERT_TRUE(m_dlg->Create());
    Settle();
  }
  QByteArray m_oldConfig;
  RecordingPresenter m_presenter;
  std::unique_ptr<CVennorDlg> m_dlg;
};

TEST_F(SettingsWindowTest, TheListsMenuAndCtrlCommaOpenIt) {
  Open();
  auto* view = static_cast<ListViewWidget*>(m_dlg->GetDlgItem(IDC_PICK_LIST2));
  std::unique_ptr<QMenu> menu(view->CreateContextMenu(-1));
  QAction* entry = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("设置…")) entry = a;
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  ASSERT_NE(m_dlg->SessionPart().OpenSettingsDialog(), nullptr);
  m_dlg->SessionPart().OpenSettingsDialog()->reject();
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() == nullptr; }));

  m_dlg->Window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg->Window()));
  QTest::keyClick(m_dlg->GetDlgItem(IDC_RANKING_LIST), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() != nullptr; }));
  EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted());
}

TEST_F(SettingsWindowTest, TheFirstLoginWithoutAnAddressAsksForIt) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "cancelled");
    QFile::remove(m_path);
    Open();
    m_dlg->SendCommand(IDC_LOGIN_BUTTON);
    SettingsDialog* dialog = m_dlg->SessionPart().OpenSettingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted());
    if (!save) {
      dialog->reject();
      ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() == nullptr; }));
      m_dlg->Strip().Refresh();
      EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted());
      const StripView strip = m_dlg->Strip().View();
      EXPECT_TRUE(strip.warning);
      EXPECT_TRUE(strip.text.contains(QStringLiteral("设置未完成"))) << strip.text.toStdString();
      EXPECT_TRUE(strip.text.contains(QStringLiteral("FeedServerAddress 缺失"))) << strip.text.toStdString();
      EXPECT_FALSE(QFile::exists(m_path));
      continue;
    }
    dialog->Field(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("127.0.0.1"));
    for (const char* host : {"SnapshotHost", "LimitStatsHost", "BreadthHost", "IndexQuoteHost"})
      dialog->Field(QString::fromLatin1(host))->setText(QStringLiteral("127.0.0.1:1"));
    dialog->Field(QStringLiteral("Journal"))->setText(QStringLiteral("0"));
    dialog->accept();
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().WorkersStarted(); })) << "Login goes on with what was saved";
    EXPECT_EQ(m_dlg->SessionPart().Current()->SessionSettings().Value(kFeedServerAddress), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ModeOf(m_path), 0600u);
    const auto start = std::chrono::steady_clock::now();
    m_dlg.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// The window closed while its settings window is open: both go, Login stays undone.
TEST_F(SettingsWindowTest, ClosingTheWindowWithTheSettingsOpen) {
  QFile::remove(m_path);
  Open();
  m_dlg->SendCommand(IDC_LOGIN_BUTTON);
  ASSERT_NE(m_dlg->SessionPart().OpenSettingsDialog(), nullptr);
  QPointer<SettingsDialog> dialog = m_dlg->SessionPart().OpenSettingsDialog();
  m_dlg.reset();
  EXPECT_TRUE(dialog.isNull());
  EXPECT_FALSE(QFile::exists(m_path));
}

}  // namespace
