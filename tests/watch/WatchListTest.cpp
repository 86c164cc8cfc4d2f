// SPDX-License-Identifier: GPL-3.0-or-later
// The watch list file: its lines, its bad cases, its edits and its re-reading on change.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/TestSupport.h"
#include "watch/WatchList.h"

namespace {

using testsupport::InChild;

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Built on the first call and kept until the process ends. QCoreApplication holds references to
// argc and argv for its whole life, so those are static as well; as plain locals they would dangle
// once this returned.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "watch_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// `count` codes from `first` on, one a line.
QByteArray Codes(int first, int count) {
  // Codes(600000, 3) gives "600000\n600001\n600002\n". The final line end matters to callers that
  // work out sizes in bytes.
  QByteArray text;
  for (int i = 0; i < count; ++i) text += QByteArray::number(first + i) + '\n';
  return text;
}

// The writer's temporaries and anything else hidden beside the list but its lock file.
QStringList LeftBeside(const QString& path) {
  // Without QDir::Hidden, names that start with a dot are skipped, and a leftover hidden temporary
  // would go unseen. An empty result means that only the list and its lock file are there.
  QStringList left = QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
  left.removeAll(QStringLiteral(".watchlist.txt.lock"));
  left.removeAll(QFileInfo(path).fileName());
  return left;
}

// One input to the parser and what it must give: the codes in file order, and the number of lines
// that are neither a code, a comment nor blank.
struct ParseCase {
  const char* name;
  QByteArray text;
  QStringList codes;
  int bad;
};

TEST(WatchListParseTest, LinesCommentsAndOtherShapes) {
  // The binary text gives its length, 17, because it starts with a NUL byte, which would end a
  // plain C string at once: 4 bytes, then 7 for "600000\n", then 6 up to "\r\n". Its code shares a
  // line with the first four bytes, so that line is bad, and the PNG line is the second bad one.
  // Literals are split after a hex escape, or the digits that follow would be taken as part of it.
  const ParseCase cases[] = {
      {"plain", "600000\n000001\n", {"600000", "000001"}, 0},
      {"comments and blanks", "# mine\n\n  600000  # bank\n\t\n#000001\n", {"600000"}, 0},
      {"CR LF, BOM, no last line end", "\xEF\xBB\xBF" "600000\r\n300750", {"600000", "300750"}, 0},
      {"each once", "600000\n600000\n", {"600000"}, 0},
      {"other shapes", "60000\n6000000\nSH600000\n600000.SH\n60 0000\n", {}, 5},
      {"full-width digits", "\xEF\xBC\x96\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x90\n600000\n", {"600000"}, 1},
      {"binary", QByteArray("\x00\x01\xff\xfe" "600000\n\x89PNG\r\n", 17) + "000001\n", {"000001"}, 2},
  };
  for (const ParseCase& c : cases) {
    const WatchListParse p = ParseWatchList(c.text);
    EXPECT_EQ(p.codes, c.codes) << c.name;
    EXPECT_EQ(p.badCount, c.bad) << c.name;
    EXPECT_LE(p.badLines.size(), 5) << c.name;
    EXPECT_FALSE(p.cut) << c.name;
  }
}

TEST(WatchListParseTest, OverTenThousandCodesIsCut) {
  QByteArray text;
  // Starting at 100000 keeps every number six digits long and distinct, so neither a bad shape nor
  // a duplicate lowers the count before the limit is met.
  for (int i = 0; i < kWatchListMaxCodes + 50; ++i) text += QByteArray::number(100000 + i) + '\n';
  const WatchListParse p = ParseWatchList(text);
  EXPECT_EQ(p.codes.size(), kWatchListMaxCodes);
  EXPECT_TRUE(p.cut);
  // The head of the file is what survives; the cut drops codes from the end.
  EXPECT_EQ(p.codes.first(), QStringLiteral("100000"));
}

// Each test gets a fresh temporary directory, deleted with the fixture. The vennor folder is not
// made here, so a test that writes the file itself must create it first, and one that doesn't
// starts with no folder at all.
class WatchListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("vennor/watchlist.txt"));
  }
  QTemporaryDir dir;
  QString path;
};

TEST_F(WatchListFileTest, RefusedFilesAreNotReadAndKeepWhatWasRead) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  {
    // A FIFO with no writer: refused at once, not waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // A plain blocking open of a FIFO for reading waits until some writer opens it, so a
    // constructor that did that would hang here.
    WatchList list(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(list.Codes().isEmpty());
    EXPECT_FALSE(list.Add(QStringLiteral("600000")));  // nothing put in its place
    struct stat st {};
    // The path must still be the FIFO itself, which shows that the refused Add did not rename a
    // regular file over it.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    QFile::remove(path);
  }
  WriteBytes(path, "600000\n");
  WatchList list(path);
  ASSERT_TRUE(list.Contains(QStringLiteral("600000")));
  // Too big to read: the codes read before stay, and no edit replaces it.
  QByteArray huge(kWatchListMaxBytes + 1, '#');
  WriteBytes(path, huge);
  // The oversized text is one long comment line, so reading it would leave no codes. That 600000
  // is still held shows that the old codes were kept and the file was not taken as an empty list.
  list.Reload();
  EXPECT_TRUE(list.Contains(QStringLiteral("600000")));
  EXPECT_FALSE(list.Add(QStringLiteral("000001")));
  EXPECT_EQ(QFileInfo(path).size(), huge.size());
}

TEST_F(WatchListFileTest, AddAndRemoveKeepTheComments) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  WriteBytes(path, "# banks\n600000 # 浦发\n# new energy\n300750\n");
  WatchList list(path);
  // The result says whether the list now stands as asked, not whether the file was written: adding
  // a code that is present and removing one that is absent both return true. A code of the wrong
  // shape returns false.
  EXPECT_TRUE(list.Add(QStringLiteral("000001")));
  EXPECT_TRUE(list.Add(QStringLiteral("000001")));  // already there: unchanged
  EXPECT_TRUE(list.Remove(QStringLiteral("600000")));
  EXPECT_TRUE(list.Remove(QStringLiteral("688001")));  // not there
  EXPECT_FALSE(list.Add(QStringLiteral("SH6000")));
  // Removing a code takes its whole line, trailing comment included. Lines that are only comments
  // stay in place, and the new code goes to the end.
  EXPECT_EQ(ReadBytes(path), QByteArray("# banks\n# new energy\n300750\n000001\n"));
  EXPECT_EQ(list.Codes(), (QSet<QString>{QStringLiteral("300750"), QStringLiteral("000001")}));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

TEST_F(WatchListFileTest, AddMakesTheFileAndItsFolder) {
  WatchList list(path);
  EXPECT_TRUE(list.Codes().isEmpty());
  EXPECT_TRUE(list.Add(QStringLiteral("600000")));
  EXPECT_EQ(ReadBytes(path), QByteArray("600000\n"));
}

// An edit leaves the list the user's alone (0600) whatever the umask: a new list, and one that
// an earlier version or the user left readable by others.
TEST_F(WatchListFileTest, AnEditLeavesTheListOwnerOnly) {
  // The umask is the one in force during the edit. With 0 nothing is masked off, so a mode of 0600
  // has to come from the edit itself.
  struct Case {
    const char* name;
    mode_t umask;
    const char* before;  // nullptr: no list yet
    bool add;
  };
  const Case cases[] = {{"new list, umask 000", 0, nullptr, true},
                        {"0644 list, add", 022, "300750\n", true},
                        {"0666 list, remove", 0, "300750\n600000\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    if (c.before) {
      ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
      WriteBytes(path, c.before);
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.umask == 0 ? 0666 : 0644), 0);
    }
    WatchList list(path);
    // The umask belongs to the whole process, so it is changed for the edit alone and put back
    // before any check can leave the test.
    const mode_t before = ::umask(c.umask);
    const bool edited = c.add ? list.Add(QStringLiteral("000001")) : list.Remove(QStringLiteral("600000"));
    ::umask(before);
    EXPECT_TRUE(edited) << list.Problem().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so those must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(WatchListFileTest, ReadAgainWhenChangedOrReplacedOnDisk) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  WriteBytes(path, "600000\n");
  WatchList list(path);
  QSignalSpy changed(&list, &WatchList::Changed);
  // Written in place.
  WriteBytes(path, "600000\n000001\n");
  // qWaitFor runs the event loop, which change notices need to arrive. It returns as soon as the
  // code is seen, and 5 seconds is only the upper limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Contains(QStringLiteral("000001")); }, 5000));
  // Replaced by a rename, as editors save.
  const QString other = dir.filePath(QStringLiteral("vennor/.watchlist.txt.new"));
  WriteBytes(other, "300750\n");
  // The path now names a different inode, so a watch bound to the old file alone would miss the
  // later write.
  ASSERT_TRUE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Contains(QStringLiteral("300750")); }, 5000));
  // The re-read replaces the old codes and does not merge with them.
  EXPECT_FALSE(list.Contains(QStringLiteral("600000")));
  // And again after the replacement: the new file is watched too.
  WriteBytes(path, "688001\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Contains(QStringLiteral("688001")); }, 5000));
  // A lower bound, because one write can raise more than one notice, for instance for the
  // truncation and then for the data.
  EXPECT_GE(changed.count(), 3);
}

// An add the reader would not keep (past the code count, or over the size bound) is refused
// and leaves the file as it was; taking a code out works at the bound, and then the add does.
TEST_F(WatchListFileTest, AnAddPastWhatIsReadIsRefusedAndRemovingStillWorks) {
  struct Case {
    const char* name;
    QByteArray text;
    bool roomAfterOneRemoved;
  };
  // "600000\n# " is 9 bytes and the last line end 1, so with the filler the text is 3 bytes under
  // the bound. An add would make it 4 over. With 600000 removed it is 10 under, and the add then
  // ends 3 under.
  QByteArray nearlyFull = "600000\n# " + QByteArray(kWatchListMaxBytes - 13, 'x') + '\n';
  ASSERT_EQ(nearlyFull.size(), kWatchListMaxBytes - 3);  // the add's 7 bytes do not fit
  // At exactly the limit, one removal makes room for one add. Five over, one removal still leaves
  // four too many, so the second add is refused as well.
  const Case cases[] = {
      {"ten thousand codes", Codes(600000, kWatchListMaxCodes), true},
      {"past the cut already", Codes(600000, kWatchListMaxCodes + 5), false},
      {"three bytes under the size bound", nearlyFull, true},
  };
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.text);
    WatchList list(path);
    EXPECT_FALSE(list.Add(QStringLiteral("000001")));
    EXPECT_TRUE(list.Problem().contains(QStringLiteral("上限"))) << list.Problem().toStdString();
    EXPECT_FALSE(list.Contains(QStringLiteral("000001")));
    EXPECT_EQ(ReadBytes(path), c.text);
    EXPECT_TRUE(list.Add(QStringLiteral("600000"))) << "already there: nothing to write";

    ASSERT_TRUE(list.Remove(QStringLiteral("600000"))) << list.Problem().toStdString();
    // An edit that succeeds clears the reason left by the refused add.
    EXPECT_TRUE(list.Problem().isEmpty());
    EXPECT_FALSE(ReadBytes(path).contains("600000\n"));
    EXPECT_FALSE(list.Contains(QStringLiteral("600000")));
    EXPECT_EQ(list.Add(QStringLiteral("000001")), c.roomAfterOneRemoved) << list.Problem().toStdString();
    EXPECT_EQ(ReadBytes(path).endsWith("\n000001\n"), c.roomAfterOneRemoved);
    EXPECT_EQ(list.Contains(QStringLiteral("000001")), c.roomAfterOneRemoved);
    EXPECT_LE(ReadBytes(path).size(), kWatchListMaxBytes);
    EXPECT_EQ(LeftBeside(path), QStringList());
  }
}

TEST_F(WatchListFileTest, AFullDiskKeepsTheFileByteForByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  const QString mount = dir.filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(mount));
  const QByteArray text = "# mine\n" + Codes(600000, 300);
  const int status = InChild([&] {
    // The new mount namespace, made private from the root down, keeps the tmpfs from spreading to
    // the rest of the system. Both steps must come before the mount.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=64k") != 0) return 77;
    const QString file = mount + QStringLiteral("/watchlist.txt");
    {
      QFile f(file);
      if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return 2;
    }
    WatchList list(file);
    // 600299 is the last of the 300 codes, so the whole file was read before the disk fills.
    if (!list.Contains(QStringLiteral("600299"))) return 2;
    {
      // The rest of the disk taken.
      QFile filler(mount + QStringLiteral("/filler"));
      if (!filler.open(QIODevice::WriteOnly)) return 2;
      const QByteArray block(4096, 'f');
      // QFile buffers its writes, so the flush is what brings out the error when no space is left.
      while (filler.write(block) == block.size() && filler.flush()) {
      }
    }
    // Remove must fail too, although its result would be shorter.
    if (list.Add(QStringLiteral("000001")) || list.Remove(QStringLiteral("600000"))) return 3;
    if (!list.Problem().contains(QStringLiteral("原文件未改动"))) return 4;
    if (ReadBytes(file) != text || !list.Contains(QStringLiteral("600000"))) return 5;
    const QStringList left = QDir(mount).entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (left != QStringList({QStringLiteral(".watchlist.txt.lock"), QStringLiteral("filler"), QStringLiteral("watchlist.txt")})) return 6;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(status, 0) << "2: set-up, 3: reported done, 4: no reason, 5: file changed, 6: temporary left";
}

// Another program appending a line every 2 ms while the menu's adds run: every line it wrote is
// still in the file afterwards, and so is every add.
TEST_F(WatchListFileTest, LinesAppendedByAnotherProgramDuringAddsAreKept) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  WriteBytes(path, "# mine\n");
  WatchList list(path);
  int stop[2];
  int report[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(report), 0);
  const QByteArray native = QFile::encodeName(path);
  const pid_t appender = ::fork();
  if (appender == 0) {
    // As a shell's `echo CODE >> watchlist.txt`: open, append one line, close; no lock.
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    int n = 0;
    char byte;
    // While the parent holds its end of the pipe open, the non-blocking read fails with -1 and the
    // loop goes on. Once that end is closed, read returns 0 and the loop stops. The child closes
    // its own copy of the write end first, or the end of file would never come.
    while (::read(stop[0], &byte, 1) < 0) {
      // Opening by path for each line means that an append after a replacement goes to the file
      // now at that path.
      const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) _exit(2);
      // These codes count up from 100000 and the parent's from 600000, so each side's lines can be
      // told apart afterwards.
      const QByteArray line = QByteArray::number(100000 + n) + '\n';
      if (::write(fd, line.constData(), line.size()) != line.size()) _exit(3);
      ::close(fd);
      ++n;
      ::usleep(2000);
    }
    const QByteArray count = QByteArray::number(n);
    _exit(::write(report[1], count.constData(), count.size()) == count.size() ? 0 : 4);
  }
  ::close(stop[0]);
  ::close(report[1]);
  constexpr int kAdds = 300;
  int failed = 0;
  for (int i = 0; i < kAdds; ++i)
    if (!list.Add(QByteArray::number(600000 + i))) ++failed;
  ::close(stop[1]);
  char buffer[32] = {};
  // Waits for the child's count. The parent has closed its copy of the write end, so a child that
  // exits early gives 0 here and not a hang. The spare zero byte ends the string for atoi.
  const ssize_t got = ::read(report[0], buffer, sizeof buffer - 1);
  ::close(report[0]);
  int status = 0;
  ::waitpid(appender, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GT(got, 0);
  const int appended = std::atoi(buffer);

  const WatchListParse parsed = ParseWatchList(ReadBytes(path));
  const QSet<QString> inFile(parsed.codes.begin(), parsed.codes.end());
  int lost = 0;
  for (int i = 0; i < appended; ++i) lost += inFile.contains(QString::number(100000 + i)) ? 0 : 1;
  int addsMissing = 0;
  for (int i = 0; i < kAdds; ++i) addsMissing += inFile.contains(QString::number(600000 + i)) ? 0 : 1;
  RecordProperty("appended", appended);
  RecordProperty("lost", lost);
  std::printf("appended %d lines during %d adds; lost %d\n", appended, kAdds, lost);
  // With no appended line, a loss of 0 would prove nothing.
  EXPECT_GT(appended, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(addsMissing, 0);
  EXPECT_EQ(lost, 0) << "of " << appended;
  EXPECT_EQ(parsed.badCount, 0) << "no line broken in two";
  EXPECT_EQ(LeftBeside(path), QStringList());
}

// An edit waits for another instance's edit, whose lock it shares, and gives up with a reason.
TEST_F(WatchListFileTest, AnEditWaitsForTheLockAnotherWriterHolds) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  WriteBytes(path, "600000\n");
  WatchList list(path);
  const QByteArray lockPath = QFile::encodeName(dir.filePath(QStringLiteral("vennor/.watchlist.txt.lock")));
  const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so this descriptor conflicts with one that the
  // list opens itself, even within a single process. That lets the test stand in for another
  // instance.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_FALSE(list.Add(QStringLiteral("000001")));
  EXPECT_FALSE(list.Problem().isEmpty());
  EXPECT_EQ(ReadBytes(path), "600000\n");
  ::close(held);
  // Closing the descriptor released the lock, so the same add on the same object now goes through.
  EXPECT_TRUE(list.Add(QStringLiteral("000001"))) << list.Problem().toStdString();
  EXPECT_EQ(ReadBytes(path), "600000\n000001\n");
}

}  // namespace
