// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window on real widgets against a real file: what it writes, what it refuses,
// a folder it cannot write, and how the main window opens it.
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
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
#include "support/Files.h"
#include "support/TestSupport.h"
#include "VennorVersion.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Drives the settings window against a real file in a temporary folder and compares the file's
// bytes before and after. A test puts the file in place first, because the dialog reads it on
// construction, then sets fields by key name, calls Save() and looks at the file, the message and
// the error beside each field. Tests that change the file or the disk after construction check
// what a save does when things have moved on. SettingsWindowTest reaches the same dialog through
// the main window, which finds the file by VENNOR_CONFIG, so that variable has to be set before
// the window's settings are loaded.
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

// Types `text` over what `field` holds, as the trader would, and leaves it (Tab).
void Type(QWidget* field, const QString& text) {
  field->setFocus();
  // With the old text selected, the first key replaces it; without this the typed digits would be
  // added to the number already there.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
  QTest::keyClicks(field, text);
  // A spin box sends editingFinished when it loses the focus or gets Return. Neither happens here,
  // so the signal is sent by hand for whoever listens to it.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) emit spin->editingFinished();
}

// The permission bits of the file, following a link to its target. A path that cannot be read
// gives 0, so a comparison with 0600 fails for a missing file too.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// SetUp names the file but does not make it: a test that needs one writes it, and without that the
// dialog meets a missing file.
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
  // Walks the whole key table, so a key added there without a control in the window fails here.
  for (const SettingKey& key : kSettingKeys) ASSERT_NE(dialog.Field(QString::fromLatin1(key.key)), nullptr) << key.key;
  EXPECT_EQ(dialog.FieldAs<QLineEdit>(QStringLiteral("IndexQuoteToken"))->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->text(), QStringLiteral("10.0.0.1"));
  EXPECT_EQ(dialog.FieldAs<QAbstractSpinBox>(QStringLiteral("JournalDays"))->text(), QStringLiteral("10"))
      << "another section's key is not used: the default shows";
  // Value() is what the file would hold, not what the control shows: the spin box reads 10 by
  // default while the value stays empty, so a save does not write the default out.
  EXPECT_EQ(dialog.Value(QStringLiteral("JournalDays")), QString());

  dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.2"));
  // The blanks at both ends are to be trimmed, while '=', ',' and ';' inside the value stay: the
  // key ends at the first '=' and nothing later in the line starts a comment.
  dialog.FieldAs<QLineEdit>(QStringLiteral("StockUrlTemplate"))->setText(QStringLiteral(" https://q.example/s?c={code},x;y "));
  Type(dialog.Field(QStringLiteral("JournalDays")), QStringLiteral("5"));
  ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
  // Only the value of FeedServerAddress changes, its " = " stays. The two keys the file lacked go
  // to the end of the top section, above the blank line; after [Elsewhere] they would belong to
  // that section. The JournalDays=3 down there is not touched.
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
  // The file started as 0644 and holds a token, so the save has to narrow the mode as well, not
  // carry the old one over.
  EXPECT_EQ(ModeOf(m_path), 0600u);
  EXPECT_FALSE(dialog.NeedsNewLogin());
  const Settings back = Settings::LoadFile(m_path);
  EXPECT_EQ(back.Value(kStockUrlTemplate), QStringLiteral("https://q.example/s?c={code},x;y"));
  EXPECT_EQ(back.Integer(kJournalDays), 5);
  EXPECT_TRUE(back.FileProblems().isEmpty());

  // Saved again unchanged: the same bytes.
  const QByteArray once = ReadBytes(m_path);
  // With true as the second argument a saved host asks for a new login. The first dialog got false
  // and asked for none, although its feed address had changed. A save without changes asks for
  // none either.
  SettingsDialog again(m_path, true);
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadBytes(m_path), once);
  EXPECT_FALSE(again.NeedsNewLogin());
  again.FieldAs<QLineEdit>(QStringLiteral("BreadthHost"))->setText(QStringLiteral("127.0.0.1:18081"));
  ASSERT_TRUE(again.Save());
  EXPECT_TRUE(again.NeedsNewLogin()) << "a host is read at Login";
}

// Saving is all or nothing: one refused field holds back the sound edits as well.
TEST_F(SettingsDialogTest, ABadValueIsShownBesideItsFieldAndNothingIsWritten) {
  struct Case { const char* key; const char* value; const char* error; };
  const Case cases[] = {
      {"FeedServerAddress", "10.0.0", "不是 IPv4 地址"},
      {"FeedServerAddress", "", "缺失"},
      {"SnapshotHost", "host/path?x", "无效"},
      {"BreadthHost", " ", "缺失"},
      {"IndexQuoteHost", "a b", "无效"},
      {"LimitStatsHost", "", "缺失"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    WriteBytes(m_path, kFile);
    SettingsDialog dialog(m_path, false);
    const QString key = QString::fromLatin1(c.key);
    dialog.FieldAs<QLineEdit>(key)->setText(QString::fromUtf8(c.value));
    // This edit alone could be saved. It must show no error of its own, and still not reach the
    // file while the other field is refused.
    Type(dialog.Field(QStringLiteral("JournalMaxMiB")), QStringLiteral("100"));  // a sound edit beside it
    EXPECT_FALSE(dialog.Save());
    EXPECT_EQ(dialog.FieldError(key).toStdString(), c.error);
    EXPECT_TRUE(dialog.FieldError(QStringLiteral("JournalMaxMiB")).isEmpty());
    EXPECT_FALSE(dialog.Saved());
    // Byte for byte the old file, so neither the bad value nor the 100 typed beside it was
    // written.
    EXPECT_EQ(ReadBytes(m_path), kFile);
  }
}

// A file whose reading found problems is never written: the window could not say what the
// rewritten file would mean.
TEST_F(SettingsDialogTest, AFileWithProblemsIsNeverWritten) {
  // In turn: a line without '=', a key given twice, a byte that is not valid UTF-8, and a file one
  // byte over 1 MiB. The last is one long comment, so its size is the sole thing wrong with it.
  const QByteArray cases[] = {"FeedServerAddress=10.0.0.1\nnot a setting\n", "Journal=1\nJournal=0\n",
                              QByteArray("FeedServerAddress=10.0.0.1\n\xff\n"), QByteArray(1024 * 1024 + 1, ';')};
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.left(40).toStdString());
    WriteBytes(m_path, bytes);
    SettingsDialog dialog(m_path, false);
    EXPECT_TRUE(dialog.Message().contains(QStringLiteral("设置文件有问题"))) << dialog.Message().toStdString();
    // A valid address, so the refusal below comes from the file's problems and not from a field
    // check.
    dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(dialog.Save());
    EXPECT_EQ(ReadBytes(m_path), bytes);
  }
}

// As root the permission bits do not bind: the check then runs as the user nobody.
TEST_F(SettingsDialogTest, AFolderThatCannotBeWrittenLeavesTheOldFile) {
  // A folder that cannot be made (a file stands where it would go).
  WriteBytes(m_dir.filePath(QStringLiteral("plain")), "x");
  {
    // "plain" is a file, so no folder can be made beneath it, not even by root. That is why this
    // part can run before the check for root.
    SettingsDialog dialog(m_dir.filePath(QStringLiteral("plain/vennor/vennor.ini")), false);
    // The hosts and the feed address are filled in because there is no file to read them from.
    // Left empty they would be refused as missing, and the save would not get as far as the
    // folder.
    for (const char* host : {"SnapshotHost", "LimitStatsHost", "BreadthHost", "IndexQuoteHost"})
      dialog.FieldAs<QLineEdit>(QString::fromLatin1(host))->setText(QStringLiteral("127.0.0.1:18080"));
    dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(dialog.Save());
    EXPECT_TRUE(dialog.Message().contains(QStringLiteral("未保存"))) << dialog.Message().toStdString();
  }
  // The variable marks the child started below, so that it goes on to the real check instead of
  // starting a child of its own.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("VENNOR_TEST_AS_NOBODY")) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    // readlink() writes no terminating zero. The zeroed buffer and the one byte held back keep the
    // path a proper string.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out = m_dir.filePath(QStringLiteral("child.out")).toStdString();
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
    // Runs this same test binary again as an unprivileged user, filtered to this one test. The
    // child's own SetUp makes a fresh folder under /tmp that belongs to that user, so the
    // permission bits bind there.
    testsupport::ChildProcess child(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", self,
         "--gtest_filter=SettingsDialogTest.AFolderThatCannotBeWrittenLeavesTheOldFile"},
        // The test's screen file sits in the checkout, which may be a folder nobody cannot read
        // (a mktemp -d clone); a dialog needs no large screen.
        out, out + ".err", {"VENNOR_TEST_AS_NOBODY=1", "TMPDIR=/tmp", "QT_QPA_PLATFORM=offscreen"});
    // The child's exit code is its test result. Its two output files are printed on failure, as
    // its messages would not be seen otherwise.
    EXPECT_EQ(child.Wait(60s), 0) << testsupport::ReadFile(out) << testsupport::ReadFile(out + ".err");
    return;
  }
  WriteBytes(m_path, kFile);
  ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), 0600), 0);
  // 0500 lets the folder be read and entered but takes no new entry. The file itself stays
  // writable, so the failure comes from the folder alone. The mode goes back to 0700 right after
  // the save, so the temporary folder can be removed at the end.
  ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0500), 0);
  SettingsDialog dialog(m_path, false);
  dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.9"));
  EXPECT_FALSE(dialog.Save());
  ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
  EXPECT_TRUE(dialog.Message().contains(QStringLiteral("原文件未改动"))) << dialog.Message().toStdString();
  EXPECT_EQ(ReadBytes(m_path), kFile);
  // Hidden files are listed too, so a temporary file with a leading dot would show. "plain" is
  // left from the first part of this test.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("plain"), QStringLiteral("vennor.ini")}))
      << "no file left behind";
}

// The file gone, or changed by another hand, while the window is open: the save writes every
// value the form shows into the file as it is then, and keeps what the other hand wrote.
TEST_F(SettingsDialogTest, AFileGoneOrChangedSinceItWasReadGetsEveryShownValue) {
  // One round per way the file can differ at save time from what the dialog read.
  struct Case {
    const char* name;
    QByteArray meanwhile;  // empty: the file is deleted
    QByteArray kept;       // lines of the other hand that must stay
  };
  // In the second case the other hand also set two keys the form shows. The form wins for those:
  // the feed address and SnapshotHost go back to the values of kFile, while the comment, TheirKey
  // and the [Theirs] section stay.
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
    // A single edit. The other fields are as they were read, yet they have to be written as well,
    // because the file no longer holds them.
    Type(dialog.Field(QStringLiteral("JournalDays")), QStringLiteral("7"));
    // Taken before the file is changed, so the comparison is with what the trader saw and not with
    // something read again during the save.
    std::map<QString, QString> shown;
    for (const SettingKey& key : kSettingKeys) {
      const QString name = QString::fromLatin1(key.key);
      shown[name] = dialog.Value(name);
    }
    if (c.meanwhile.isEmpty())
      ASSERT_TRUE(QFile::remove(m_path));
    else
      WriteBytes(m_path, c.meanwhile);

    ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
    EXPECT_TRUE(dialog.Message().startsWith(QStringLiteral("已保存"))) << dialog.Message().toStdString();
    const QByteArray bytes = ReadBytes(m_path);
    // Parsed again rather than compared as bytes: the order and spacing of the lines do not matter
    // here, the values do.
    const SettingsText back = SettingsText::Parse(bytes);
    EXPECT_TRUE(back.Problems().isEmpty());
    for (const auto& [key, value] : shown) {
      // An empty value is a key the file did not set; its default shows in the form and need not
      // be written.
      if (value.isEmpty()) continue;
      const auto it = back.Values().find(key);
      ASSERT_NE(it, back.Values().end()) << key.toStdString() << " left out:\n" << bytes.toStdString();
      EXPECT_EQ(it->second, value) << key.toStdString();
    }
    // Splitting leaves an empty piece after the last line end, and a lone empty piece for the
    // deleted file. An empty piece is found in any bytes, so it checks nothing.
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
  dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.3"));
  ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
  // A save that renamed a new file over m_path would put a plain file where the link was and leave
  // the linked file with the old values.
  EXPECT_TRUE(QFileInfo(m_path).isSymLink());
  EXPECT_TRUE(ReadBytes(real).contains("FeedServerAddress = 10.0.0.3\r\n"));
  EXPECT_EQ(ModeOf(real), 0600u);
  // The listing takes files, not folders, so "dotfiles" is absent; a temporary file left beside
  // the link would appear.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("vennor.ini")});
}

// A full disk: the old file byte for byte, and the window says why, never 已保存. In a child
// with a private tmpfs of its own (root only).
TEST_F(SettingsDialogTest, AFullDiskKeepsTheFileAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  const QString mount = m_dir.filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(mount));
  // The child's results come back as exit codes, because a gtest failure recorded in the child
  // would be lost to this process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto body = [&]() -> int {
      // A mount namespace of its own, with propagation turned off from the root down, keeps the
      // tmpfs from showing up in the rest of the system. It goes away with the child. Where this
      // is not permitted, 77 tells the parent to skip.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      // With 4 KiB pages 64k makes 16 pages. The settings file takes one, which leaves at most 15
      // for the filler.
      if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=64k") != 0) return 77;
      const QString file = mount + QStringLiteral("/vennor.ini");
      {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(kFile) != kFile.size()) return 2;
      }
      // Made while there is still room, so the dialog reads a good file and the disk fills up
      // behind its back.
      SettingsDialog dialog(file, false);
      {
        QFile filler(mount + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly)) return 2;
        const QByteArray block(4096, 'f');
        // flush() hands each block to the file system. Without it QFile could keep a block in its
        // buffer, and the loop would not see at once that space has run out.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
      }
      dialog.FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("10.0.0.2"));
      if (dialog.Save() || dialog.Saved()) return 3;
      const QString message = dialog.Message();
      // The message needs the system's own reason in it, not just the news that nothing was saved.
      if (message.contains(QStringLiteral("已保存")) || !message.contains(QStringLiteral("未保存")) ||
          !message.contains(QStringLiteral("No space left on device")))
        return 4;
      if (ReadBytes(file) != kFile) return 5;
      if (QDir(mount).entryList(QDir::Files | QDir::Hidden) != QStringList({QStringLiteral("filler"), QStringLiteral("vennor.ini")}))
        return 6;
      return 0;
    };
    // _exit() skips the destructors of the test: an ordinary exit from the fixture would have the
    // child remove the temporary folder the parent still uses.
    _exit(body());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that crashed has no exit code, so this comes before the codes are read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: set-up, 3: reported saved, 4: message, 5: file changed, 6: temporary left";
}

// Each kind of control against the file: a check box writes 1 or 0, a spin box its number, a
// key left alone keeps the file's text (a hand-edited value the control cannot show
// included), and a missing key shows its default without being written.
TEST_F(SettingsDialogTest, EachControlReadsAndWritesTheFileAsTheTableSays) {
  // Cutting kFile at its blank line drops [Elsewhere], so the keys added here belong to the top
  // section and are really read.
  const QByteArray file = kFile.left(kFile.indexOf("\r\n\r\n")) +
                          "\r\nJournal=0\r\nAlertFeed= 1 \r\nJournalDays=abc\r\nJournalMaxMiB=99999999\r\n"
                          "AlertRankingTop=7\r\nJournalRetrySeconds=-3\r\n";
  WriteBytes(m_path, file);
  SettingsDialog dialog(m_path, false);
  struct Shown { const char* key; const char* text; const char* errorHolds; };  // errorHolds "": none
  // A value the control cannot show gives way to the default, with an error that quotes it: "abc"
  // shows 10, 99999999 shows 2048, -3 shows 30. The blanks around AlertFeed's 1 do not matter.
  // SnapshotGDivisor has no default and shows nothing.
  const Shown shown[] = {
      {"Journal", "0", ""},  {"AlertFeed", "1", ""}, {"AlertOutsideSessions", "0", ""}, {"AlertWatchedCodes", "1", ""},
      {"StartWithDesktop", "0", ""}, {"AutoLogin", "0", ""}, {"AlertRankingTop", "7", ""},
      {"JournalDays", "10", "“abc”"}, {"JournalMaxMiB", "2048", "“99999999”"}, {"JournalRetrySeconds", "30", "应为 1 到 3600 的整数"},
      {"SnapshotGDivisor", "", ""},
  };
  for (const Shown& c : shown) {
    SCOPED_TRACE(c.key);
    const QString key = QString::fromLatin1(c.key);
    QString text;
    if (auto* check = dialog.FieldAs<QCheckBox>(key)) text = check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    else if (auto* spin = dialog.FieldAs<QAbstractSpinBox>(key)) text = spin->text();
    else ADD_FAILURE() << "neither a check box nor a spin box";
    EXPECT_EQ(text.toStdString(), c.text);
    if (*c.errorHolds == '\0') EXPECT_TRUE(dialog.FieldError(key).isEmpty()) << dialog.FieldError(key).toStdString();
    else EXPECT_TRUE(dialog.FieldError(key).contains(QString::fromUtf8(c.errorHolds))) << dialog.FieldError(key).toStdString();
  }
  // Its own caption, not its group's: a screen reader says each once.
  EXPECT_EQ(dialog.Field(QStringLiteral("Journal"))->accessibleName(), QStringLiteral("记录当天推送"));
  EXPECT_EQ(dialog.Field(QStringLiteral("FeedServerAddress"))->accessibleName(), QStringLiteral("推送服务器 IPv4 地址"));
  // Three spin boxes show a default in place of the file's text, and that alone is no change;
  // otherwise closing the window untouched would ask about dropping edits.
  EXPECT_FALSE(dialog.HasChanges());

  // Three kinds of edit: a key the file has, one it lacks, and one whose text was out of range. In
  // the last case the new number replaces the bad text and clears its error.
  dialog.FieldAs<QCheckBox>(QStringLiteral("Journal"))->click();
  dialog.FieldAs<QCheckBox>(QStringLiteral("AlertOutsideSessions"))->click();
  Type(dialog.Field(QStringLiteral("JournalMaxMiB")), QStringLiteral("100"));
  EXPECT_TRUE(dialog.FieldError(QStringLiteral("JournalMaxMiB")).isEmpty()) << "changed, the control's value counts";
  EXPECT_TRUE(dialog.HasChanges());
  ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
  EXPECT_FALSE(dialog.HasChanges());
  // The keys left alone keep their text to the blank, AlertFeed's spaces and the two unusable
  // numbers included. AlertOutsideSessions, new to the file, comes last.
  EXPECT_EQ(ReadBytes(m_path).toStdString(),
            (kFile.left(kFile.indexOf("\r\n\r\n")) +
             "\r\nJournal=1\r\nAlertFeed= 1 \r\nJournalDays=abc\r\nJournalMaxMiB=100\r\nAlertRankingTop=7\r\n"
             "JournalRetrySeconds=-3\r\nAlertOutsideSessions=1\r\n")
                .toStdString());
  EXPECT_TRUE(dialog.FieldError(QStringLiteral("JournalDays")).contains(QStringLiteral("“abc”"))) << "still the file's text";
  // After a save HasChanges() is false, but ChangedKeys() still names what was written. The order
  // is not that of the edits: JournalMaxMiB was typed last and stands second.
  EXPECT_EQ(dialog.ChangedKeys(), (QStringList{QStringLiteral("Journal"), QStringLiteral("JournalMaxMiB"),
                                               QStringLiteral("AlertOutsideSessions")}));
}

// What typing leaves in a spin box: never a number past its bounds.
TEST_F(SettingsDialogTest, ASpinBoxIsHeldToItsBounds) {
  WriteBytes(m_path, kFile);
  struct Case { const char* key; const char* typed; const char* shown; };
  const Case cases[] = {
      {"JournalDays", "99999", "999"},           // the fourth 9 would pass 3650
      {"JournalDays", "0", "10"},                // short of 1: back to what it held
      {"JournalDays", "", "10"},                 // emptied: a key with a default keeps one
      {"FeedConnectTimeoutMs", "3 s", "3"},      // not a digit
      {"AlertRankingTop", "21", "2"},            // 0 to 20
      {"SnapshotGDivisor", "-1", "1"},           // positive only
      {"SnapshotGDivisor", "99999999999999999999", "999999999999999999"},  // the 19th 9 is past 64 bits
      {"FeedKeepAliveCount", "128", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " typed " + c.typed);
    // A new dialog for each case, never saved, so each one starts from the values of kFile.
    SettingsDialog dialog(m_path, false);
    dialog.show();
    auto* spin = dialog.FieldAs<QAbstractSpinBox>(QString::fromLatin1(c.key));
    ASSERT_NE(spin, nullptr);
    // Keys arrive one at a time and one that would pass the upper bound is dropped, leaving what
    // stood before it: for AlertRankingTop the 2 is taken and the 1 would make 21, so 2 remains.
    Type(spin, QString::fromUtf8(c.typed));
    EXPECT_EQ(spin->text().toStdString(), c.shown);
  }
  // Stepping stops at the bounds.
  SettingsDialog dialog(m_path, false);
  auto* spin = dialog.FieldAs<QAbstractSpinBox>(QStringLiteral("AlertRankingTop"));
  // A hundred steps overshoot the range of 0 to 20 both ways, so the box has to stop at the bound
  // rather than refuse the step or wrap round.
  spin->stepBy(100);
  EXPECT_EQ(spin->text(), QStringLiteral("20"));
  spin->stepBy(-100);
  EXPECT_EQ(spin->text(), QStringLiteral("0"));
}

// 取消, Esc and the close box drop unsaved changes only when the trader says so.
TEST_F(SettingsDialogTest, CancelWithChangesAsksFirst) {
  // answer is what the presenter replies when asked: true drops the changes, false goes on
  // editing. It plays no part in the case without changes.
  struct Case { const char* name; bool change; bool answer; bool byEscape; bool closes; };
  const Case cases[] = {
      {"no changes: closes at once", false, false, false, true},
      {"changes, 继续编辑", true, false, false, false},
      {"changes, 放弃", true, true, false, true},
      {"changes, Esc, 继续编辑", true, false, true, false},
      {"changes, Esc, 放弃", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_path, kFile);
    RecordingPresenter presenter;
    presenter.answer = c.answer;
    // The question goes through the presenter handed in here, which records it and replies at
    // once, so no real box waits for a click.
    SettingsDialog dialog(m_path, false, nullptr, &presenter);
    dialog.show();
    if (c.change) dialog.FieldAs<QCheckBox>(QStringLiteral("AutoLogin"))->click();
    if (c.byEscape) QTest::keyClick(&dialog, Qt::Key_Escape);
    else dialog.reject();
    // Exactly one question with changes and none without; a second one for the same close would
    // fail here.
    ASSERT_EQ(presenter.asked.size(), c.change ? 1u : 0u);
    if (c.change) {
      EXPECT_TRUE(presenter.asked[0].text.contains(QStringLiteral("放弃/继续编辑"))) << presenter.asked[0].text.toStdString();
      EXPECT_EQ(presenter.asked[0].parent, &dialog);
    }
    EXPECT_EQ(dialog.isVisible(), !c.closes);
    // Whatever the answer, cancelling does not write: the changed check box stays out of the file.
    EXPECT_EQ(ReadBytes(m_path), kFile);
  }
}

// StartWithDesktop at save: the autostart entry written, then removed; the installed desktop
// entry copied where there is one.
TEST_F(SettingsDialogTest, TheAutostartEntryFollowsTheSetting) {
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldData = qgetenv("XDG_DATA_HOME"),
                   oldDirs = qgetenv("XDG_DATA_DIRS");
  // Runs on every way out of the test, a failed ASSERT included, so later tests do not inherit
  // these folders.
  const auto restore = qScopeGuard([&] {
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_DATA_DIRS", oldDirs);
  });
  // The autostart entry lands under XDG_CONFIG_HOME. Pointed into the temporary folder, the test
  // does not touch the desktop set-up of whoever runs it.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
  qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
  qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));  // not the machine's own
  const QString entry = m_dir.filePath(QStringLiteral("config/autostart/" VENNOR_APP_ID ".desktop"));
  const QByteArray installed = "[Desktop Entry]\nType=Application\nName=Vennor\nExec=/opt/v/vennor-desktop\n";
  // The order matters: the installed entry made in the second round stays in place, so the round
  // without one has to come first. Each round ends with the autostart entry removed.
  for (const bool isInstalled : {false, true}) {
    SCOPED_TRACE(isInstalled ? "an installed entry" : "none installed");
    if (isInstalled) {
      ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("data/applications"))));
      WriteBytes(m_dir.filePath(QStringLiteral("data/applications/" VENNOR_APP_ID ".desktop")), installed);
    }
    WriteBytes(m_path, kFile);
    SettingsDialog dialog(m_path, false);
    dialog.FieldAs<QCheckBox>(QStringLiteral("StartWithDesktop"))->click();
    ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
    EXPECT_TRUE(ReadBytes(m_path).contains("\r\nStartWithDesktop=1\r\n"));
    const QByteArray text = ReadBytes(entry);
    if (isInstalled) {
      // Copied byte for byte, so its Exec line is the installed one and not the path of the
      // running program.
      EXPECT_EQ(text, installed);
    } else {
      EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
      // With nothing to copy, the entry is made up: it starts the running program, its path in
      // quotes, in the vennor folder under XDG_DATA_HOME.
      EXPECT_TRUE(text.contains("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n"))
          << text.toStdString();
      EXPECT_TRUE(text.contains("\nPath=" + QFile::encodeName(m_dir.filePath(QStringLiteral("data/vennor"))) + "\n"));
    }
    // The same dialog saves twice, so its first save must have left it in step with the file it
    // wrote.
    dialog.FieldAs<QCheckBox>(QStringLiteral("StartWithDesktop"))->click();
    ASSERT_TRUE(dialog.Save()) << dialog.Message().toStdString();
    EXPECT_FALSE(QFileInfo::exists(entry));
    // Once in the file, the key is set to 0 rather than taken out, though 0 is also its default.
    EXPECT_TRUE(ReadBytes(m_path).contains("\r\nStartWithDesktop=0\r\n"));
  }
}

// The main window: the lists' menu, Ctrl+, and the first Login without a feed address.
class SettingsWindowTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    // The base has to run first: it sets m_path, which the variable below is given.
    SettingsDialogTest::SetUp();
    m_oldConfig = qgetenv("VENNOR_CONFIG");
    qputenv("VENNOR_CONFIG", QFile::encodeName(m_path));
  }
  void TearDown() override {
    // The window goes before the variable is put back, so while it lives it does not see another
    // settings path.
    m_dlg.reset();
    qputenv("VENNOR_CONFIG", m_oldConfig);
  }
  // Loads the settings as the file is at this moment, so a test prepares or removes the file
  // before calling it.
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
  // The dialog is gone only after the event loop has run, so this waits; opening it above took
  // effect at once.
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() == nullptr; }));

  m_dlg->Window()->activateWindow();
  // Qt matches a shortcut against the active window, so a key sent before the window is active
  // could go unanswered.
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg->Window()));
  // Sent to a list and not to the window: the shortcut has to work while a child holds the focus.
  QTest::keyClick(m_dlg->GetDlgItem(IDC_RANKING_LIST), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() != nullptr; }));
  EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted());
}

TEST_F(SettingsWindowTest, TheFirstLoginWithoutAnAddressAsksForIt) {
  // Both rounds start without a file: first the dialog is cancelled, then filled in and saved.
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "cancelled");
    QFile::remove(m_path);
    Open();
    // With no feed address, Login opens the settings window instead of starting its workers.
    m_dlg->SendCommand(IDC_LOGIN_BUTTON);
    SettingsDialog* dialog = m_dlg->SessionPart().OpenSettingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted());
    if (!save) {
      dialog->reject();
      ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() == nullptr; }));
      // Refreshed by hand, so the strip is up to date without waiting for it to do so by itself.
      m_dlg->Strip().Refresh();
      EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted());
      const StripView strip = m_dlg->Strip().View();
      EXPECT_TRUE(strip.warning);
      EXPECT_TRUE(strip.text.contains(QStringLiteral("设置未完成"))) << strip.text.toStdString();
      EXPECT_TRUE(strip.text.contains(QStringLiteral("FeedServerAddress 缺失"))) << strip.text.toStdString();
      EXPECT_FALSE(QFile::exists(m_path));
      continue;
    }
    dialog->FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("127.0.0.1"));
    // These hosts and the feed address all name the local machine, so the Login that follows does
    // not reach out to any other.
    for (const char* host : {"SnapshotHost", "LimitStatsHost", "BreadthHost", "IndexQuoteHost"})
      dialog->FieldAs<QLineEdit>(QString::fromLatin1(host))->setText(QStringLiteral("127.0.0.1:1"));
    dialog->FieldAs<QCheckBox>(QStringLiteral("Journal"))->setChecked(false);
    dialog->accept();
    // The button is not pressed again: accepting the dialog that Login opened carries the Login
    // on.
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().WorkersStarted(); })) << "Login goes on with what was saved";
    EXPECT_EQ(m_dlg->SessionPart().Current()->SessionSettings().Value(kFeedServerAddress), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ModeOf(m_path), 0600u);
    const auto start = std::chrono::steady_clock::now();
    // The workers have just started and may be in the middle of connecting; closing the window
    // must still end them within the bound.
    m_dlg.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// Stopped at the first Login for want of settings, then saved whole: the strip says so at once.
TEST_F(SettingsWindowTest, ASaveClearsTheUnfinishedSettingsFromTheStrip) {
  QFile::remove(m_path);
  Open();
  m_dlg->SendCommand(IDC_LOGIN_BUTTON);
  ASSERT_NE(m_dlg->SessionPart().OpenSettingsDialog(), nullptr);
  m_dlg->SessionPart().OpenSettingsDialog()->reject();
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().OpenSettingsDialog() == nullptr; }));
  ASSERT_TRUE(m_dlg->Strip().View().text.contains(QStringLiteral("设置未完成"))) << m_dlg->Strip().View().text.toStdString();

  // Opened directly this time, not by Login, so accepting it saves and goes no further.
  m_dlg->SessionPart().OpenSettings();
  SettingsDialog* dialog = m_dlg->SessionPart().OpenSettingsDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->FieldAs<QLineEdit>(QStringLiteral("FeedServerAddress"))->setText(QStringLiteral("127.0.0.1"));
  for (const char* host : {"SnapshotHost", "LimitStatsHost", "BreadthHost", "IndexQuoteHost"})
    dialog->FieldAs<QLineEdit>(QString::fromLatin1(host))->setText(QStringLiteral("127.0.0.1:1"));
  dialog->accept();
  // Read straight after accept(), with no Refresh() and no wait: the save itself has to bring the
  // strip up to date.
  const StripView strip = m_dlg->Strip().View();
  EXPECT_FALSE(strip.text.contains(QStringLiteral("设置未完成"))) << strip.text.toStdString();
  EXPECT_FALSE(strip.text.contains(QStringLiteral("设置问题"))) << strip.text.toStdString();
  EXPECT_FALSE(m_dlg->SessionPart().WorkersStarted()) << "a save alone does not log in";
}

// The window closed while its settings window is open: both go, Login stays undone.
TEST_F(SettingsWindowTest, ClosingTheWindowWithTheSettingsOpen) {
  QFile::remove(m_path);
  Open();
  m_dlg->SendCommand(IDC_LOGIN_BUTTON);
  ASSERT_NE(m_dlg->SessionPart().OpenSettingsDialog(), nullptr);
  // A QPointer turns null when its object is destroyed, so it shows below that the dialog went
  // with the window.
  QPointer<SettingsDialog> dialog = m_dlg->SessionPart().OpenSettingsDialog();
  m_dlg.reset();
  EXPECT_TRUE(dialog.isNull());
  EXPECT_FALSE(QFile::exists(m_path));
}

}  // namespace
