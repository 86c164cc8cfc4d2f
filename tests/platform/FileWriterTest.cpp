// SPDX-License-Identifier: GPL-3.0-or-later
// The one file writer against real files: links, device nodes, FIFOs, a full disk, a folder
// that refuses, a writer killed before its rename.
#include "platform/FileWriter.h"
#include "support/TestSupport.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::InChild;

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Both are arrays, so sizeof counts the closing zero: sizeof kOld - 1 gives the 13 bytes of text.
// kNew has 34 bytes.
constexpr char kOld[] = "old contents\n";
constexpr char kNew[] = "new contents, longer than the old\n";

// The bytes live in a temporary, so callers take constData() inside the very call that uses it; a
// pointer kept past that statement would dangle.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// By default a link is reported as itself, not as what it points to, which is how the tests tell a
// surviving link from a replaced one. A path that cannot be examined gives 0, which matches no
// file type, so the S_IS checks fail on it too.
mode_t ModeOf(const QString& path, bool follow = false) {
  struct stat st {};
  const int r = follow ? ::stat(Native(path).constData(), &st) : ::lstat(Native(path).constData(), &st);
  return r == 0 ? st.st_mode : 0;
}

// The hidden files the writer may leave: its temporaries.
QStringList Temporaries(const QString& dir) {
  // Hidden is needed because the names start with a dot, and System so that a node or broken link
  // with such a name would show as well. QDir sorts by name by default, so a result can be
  // compared with a fixed list.
  return QDir(dir).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
}

// A character device of the test's own where root may make one (the numbers of the null
// device), else a FIFO: something that is not a regular file and must stay what it is.
bool MakeNode(const QString& path, bool* device) {
  *device = ::geteuid() == 0 && ::mknod(Native(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  // Being root is not enough everywhere, since mknod can still be refused, so its result decides.
  // `device` tells the caller which kind to expect later.
  return *device || ::mkfifo(Native(path).constData(), 0666) == 0;
}

// Each test gets a fresh folder, removed with everything in it when the fixture is destroyed. That
// removal needs the folder to be writable again by then.
class FileWriterTest : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return m_dir.filePath(name); }
  QTemporaryDir m_dir;
};

// ---- what is written where --------------------------------------------------------------

struct TargetCase {
  // Becomes the suffix of the generated test's name, so it must be unique within the suite and
  // made of letters and digits.
  const char* name;
  // Sets the scene in `dir`; returns the path handed to the writer.
  std::function<QString(const QString& dir)> scene;
  const char* written;  // the file that must hold the new bytes, relative to dir
  const char* link;     // a link that must still be a link afterwards, or nullptr
};

class FileWriterTargetTest : public FileWriterTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(FileWriterTargetTest, WritesTheFinalTargetWholeAndKeepsTheLinks) {
  const TargetCase& c = GetParam();
  // Made before the scene runs, because several scenes put files or links into it.
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("elsewhere")));
  const QString path = c.scene(m_dir.path());
  const FileWriteResult result = WriteFileWhole(path, kNew);
  ASSERT_TRUE(result.Ok()) << result.problem.toStdString();
  EXPECT_EQ(ReadBytes(Path(QString::fromLatin1(c.written))), kNew);
  // Compared in canonical form, so `target` may spell the path differently as long as it leads to
  // the same file. Two missing files would both give an empty string here; the content check above
  // rules that out.
  EXPECT_EQ(QFileInfo(result.target).canonicalFilePath(), QFileInfo(Path(QString::fromLatin1(c.written))).canonicalFilePath());
  // ModeOf does not follow links here, so the bytes must sit in a regular file at that very path.
  EXPECT_TRUE(S_ISREG(ModeOf(Path(QString::fromLatin1(c.written)))));
  if (c.link != nullptr) {
    EXPECT_TRUE(S_ISLNK(ModeOf(Path(QString::fromLatin1(c.link))))) << c.link;
  }
  // With a link the temporary could be made beside the link or beside its target, so both folders
  // are searched.
  EXPECT_EQ(Temporaries(m_dir.path()), QStringList());
  EXPECT_EQ(Temporaries(Path(QStringLiteral("elsewhere"))), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FileWriterTargetTest,
    ::testing::Values(
        TargetCase{"NewFile", [](const QString& dir) { return dir + "/f.txt"; }, "f.txt", nullptr},
        TargetCase{"ExistingFile",
                   [](const QString& dir) {
                     WriteBytes(dir + "/f.txt", kOld);
                     return dir + "/f.txt";
                   },
                   "f.txt", nullptr},
        TargetCase{"LinkToAFileElsewhere",
                   [](const QString& dir) {
                     WriteBytes(dir + "/elsewhere/real.txt", kOld);
                     QFile::link(dir + "/elsewhere/real.txt", dir + "/f.txt");
                     return dir + "/f.txt";
                   },
                   "elsewhere/real.txt", "f.txt"},
        TargetCase{"RelativeLinkChain",
                   [](const QString& dir) {
                     // f.txt leads to elsewhere/second, which leads to real.txt. The second step
                     // is relative to elsewhere, not to the folder of f.txt: a writer resolving it
                     // from the starting folder would create a stray real.txt there and leave this
                     // one old.
                     WriteBytes(dir + "/elsewhere/real.txt", kOld);
                     ::symlink("real.txt", Native(dir + "/elsewhere/second").constData());
                     ::symlink("elsewhere/second", Native(dir + "/f.txt").constData());
                     return dir + "/f.txt";
                   },
                   "elsewhere/real.txt", "elsewhere/second"},
        TargetCase{"DanglingLink",
                   [](const QString& dir) {
                     ::symlink("elsewhere/notyet.txt", Native(dir + "/f.txt").constData());
                     // The link's target does not exist yet, so the write has to create
                     // elsewhere/notyet.txt through the link instead of putting a regular file in
                     // the link's place.
                     return dir + "/f.txt";
                   },
                   "elsewhere/notyet.txt", "f.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileWriterTest, AnExistingFileKeepsItsModeAndAForcedModeIsSet) {
  WriteBytes(Path("kept"), kOld);
  WriteBytes(Path("forced"), kOld);
  ::chmod(Native(Path("kept")).constData(), 0640);
  ::chmod(Native(Path("forced")).constData(), 0644);
  // No options are given: 0640 must survive although the file is replaced by a new one.
  ASSERT_TRUE(WriteFileWhole(Path("kept"), kNew).Ok());
  FileWriteOptions ownerOnly;
  ownerOnly.newFileMode = 0600;
  ownerOnly.forceMode = true;
  ASSERT_TRUE(WriteFileWhole(Path("forced"), kNew, ownerOnly).Ok());
  ASSERT_TRUE(WriteFileWhole(Path("new"), kNew, ownerOnly).Ok());
  // The mask 07777 drops the file type bits and keeps the permissions with setuid, setgid and
  // sticky.
  EXPECT_EQ(ModeOf(Path("kept")) & 07777, 0640u);
  EXPECT_EQ(ModeOf(Path("forced")) & 07777, 0600u);
  EXPECT_EQ(ModeOf(Path("new")) & 07777, 0600u);
}

TEST_F(FileWriterTest, AMissingFolderIsMadeOnlyWhenAsked) {
  EXPECT_FALSE(WriteFileWhole(Path("a/b/f"), kNew).Ok());
  // Not even the first missing level may be left behind by the refused write.
  EXPECT_FALSE(QFileInfo::exists(Path("a")));
  FileWriteOptions make;
  make.makeFolder = true;
  ASSERT_TRUE(WriteFileWhole(Path("a/b/f"), kNew, make).Ok());
  EXPECT_EQ(ReadBytes(Path("a/b/f")), kNew);
  EXPECT_EQ(ModeOf(Path("a/b")) & 07777, 0700u);
}

// ---- what is refused, leaving everything as it was --------------------------------------

TEST_F(FileWriterTest, WhatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  bool device = false;
  ASSERT_TRUE(MakeNode(Path("node"), &device));
  ASSERT_EQ(::mkfifo(Native(Path("fifo")).constData(), 0644), 0);
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
  QFile::link(Path("node"), Path("link-to-node"));
  // The two names differ for the link alone: the write goes to link-to-node, while the node behind
  // it is what gets compared.
  struct Case {
    const char* path;
    const char* node;  // what must still be there, of the same kind
  } cases[] = {{"node", "node"}, {"link-to-node", "node"}, {"fifo", "fifo"}, {"folder", "folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The whole mode is kept, type and permission bits together, so a node replaced by a regular
    // file or merely given other permissions shows up below.
    const mode_t before = ModeOf(Path(c.node));
    const FileWriteResult result = WriteFileWhole(Path(c.path), kNew);
    EXPECT_FALSE(result.Ok());
    EXPECT_FALSE(result.problem.isEmpty());
    EXPECT_EQ(ModeOf(Path(c.node)), before) << "still the same kind of node";
  }
  EXPECT_TRUE(device ? S_ISCHR(ModeOf(Path("node"))) : S_ISFIFO(ModeOf(Path("node"))));
  EXPECT_TRUE(WriteFileWhole(Path("link-to-node"), kNew).problem.startsWith(QStringLiteral("not a regular file")));
  EXPECT_TRUE(S_ISLNK(ModeOf(Path("link-to-node"))));
  EXPECT_EQ(Temporaries(m_dir.path()), QStringList());
}

TEST_F(FileWriterTest, AFullDiskKeepsTheOldFileByteForByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  const QString mount = Path("small");
  ASSERT_TRUE(QDir().mkpath(mount));
  // Run in a child because the mount namespace is changed for the whole process; the test process
  // keeps its own, and the tmpfs goes away with the child's. The returned number comes back as the
  // status, with 77 meaning that the set-up is not possible here.
  const int status = InChild([&] {
    // A new namespace can still share mount events with the old one, so the whole tree is made
    // private before the tmpfs is mounted; otherwise the mount could appear outside.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", Native(mount).constData(), "tmpfs", 0, "size=64k") != 0) return 77;
    const QString file = mount + "/f.txt";
    {
      // The inner scope closes the file, which flushes it to the disk before the writer looks at
      // it.
      QFile f(file);
      if (!f.open(QIODevice::WriteOnly) || f.write(kOld) != qint64(sizeof kOld - 1)) return 2;
    }
    FileWriteOptions make;
    make.makeFolder = true;
    // Both ways in: the whole write and a transaction (one write that does not fit).
    const FileWriteResult whole = WriteFileWhole(file, QByteArray(1 << 20, 'x'));
    FileTransaction transaction(file);
    if (!transaction.Open()) return 3;
    // 1 << 20 is 1 MiB, sixteen times the 64 KiB disk. The result is left unread on purpose of the
    // check below: Commit must itself report the earlier failure, with its ENOSPC, and not rename
    // a partial file.
    transaction.Write(QByteArray(1 << 20, 'y'));
    const FileWriteResult stepwise = transaction.Commit();
    if (whole.Ok() || whole.error != ENOSPC || stepwise.Ok() || stepwise.error != ENOSPC) return 4;
    if (ReadBytes(file) != kOld) return 5;
    if (!Temporaries(mount).isEmpty()) return 6;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(status, 0) << "2: set-up, 3: open, 4: not ENOSPC, 5: old file changed, 6: temporary left";
}

TEST_F(FileWriterTest, AFolderThatRefusesKeepsTheOldFile) {
  WriteBytes(Path("f.txt"), kOld);
  ::chmod(Native(Path("f.txt")).constData(), 0666);
  ::chmod(Native(m_dir.path()).constData(), 0555);
  // As nobody where the test runs as root, for whom permission bits do not bind.
  const int status = InChild([&] {
    // The order matters: groups and group id go first, since a process that has given up user id 0
    // may no longer change them. Setting the saved ids as well leaves no way back to root.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      return 77;
    const FileWriteResult refused = WriteFileWhole(Path("f.txt"), kNew);
    // The file itself is writable for everyone (0666), so the refusal comes from the folder, whose
    // 0555 forbids creating or renaming entries.
    if (refused.Ok() || refused.error != EACCES) return 2;
    if (ReadBytes(Path("f.txt")) != kOld) return 3;
    // A cache may be rewritten in its place.
    FileWriteOptions inPlace;
    inPlace.inPlaceWhenFolderRefuses = true;
    if (!WriteFileWhole(Path("f.txt"), kNew, inPlace).Ok() || ReadBytes(Path("f.txt")) != kNew) return 4;
    // Now the new contents are the shorter ones: 5 bytes over 34. Without cutting the file to
    // length, 29 bytes of the previous text would remain after "short".
    if (!WriteFileWhole(Path("f.txt"), "short", inPlace).Ok() || ReadBytes(Path("f.txt")) != "short") return 5;
    return 0;
  });
  ::chmod(Native(m_dir.path()).constData(), 0700);
  // The skip leaves the test at once, so it stands after the folder has got its write permission
  // back; otherwise the temporary folder could not be emptied.
  if (status == 77) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(status, 0) << "2: not refused, 3: old file changed, 4/5: in place";
  EXPECT_EQ(Temporaries(m_dir.path()), QStringList());
}

// ---- a writer killed between its write and its rename ------------------------------------

TEST_F(FileWriterTest, AKilledWriterLeavesTheOldFileAndItsTemporaryGoesAtTheNextStart) {
  const QString file = Path("vennor.ini");
  WriteBytes(file, kOld);
  // SIGKILL cannot be caught and runs no destructor, so the transaction has no chance to clean up
  // after itself. It has to be a child for the test to outlive it.
  const int status = InChild([&] {
    FileTransaction transaction(file);
    if (!transaction.Open() || !transaction.Write(kNew)) return 2;
    ::raise(SIGKILL);
    return 3;
  });
  // 128 plus the signal number, 137 here, stands for death by that signal; a 2 would mean that the
  // set-up failed.
  ASSERT_EQ(status, 128 + SIGKILL);
  EXPECT_EQ(ReadBytes(file), kOld);
  ASSERT_EQ(Temporaries(m_dir.path()).size(), 1);
  // Another file's temporaries and a look-alike name are not ours to remove.
  WriteBytes(Path(".other.ini.0123abcd.tmp"), "x");
  // It shares both the beginning and the ending with a real temporary of this file, so a removal
  // that matched just those would take it too.
  WriteBytes(Path(".vennor.ini.backup.tmp"), "x");

  // A writer that still runs keeps its temporary.
  FileTransaction running(file);
  ASSERT_TRUE(running.Open());
  RemoveStaleTemporaries(file);
  const QStringList left = Temporaries(m_dir.path());
  // Four temporaries exist before the removal: the killed writer's, the running one's and the two
  // planted files. Only the killed writer's goes.
  EXPECT_EQ(left.size(), 3) << left.join(' ').toStdString();
  EXPECT_TRUE(left.contains(QFileInfo(running.TemporaryPath()).fileName()));
  EXPECT_TRUE(left.contains(".other.ini.0123abcd.tmp"));
  ASSERT_TRUE(running.Write(kNew));
  ASSERT_TRUE(running.Commit().Ok());
  EXPECT_EQ(ReadBytes(file), kNew);
  EXPECT_EQ(Temporaries(m_dir.path()), (QStringList{".other.ini.0123abcd.tmp", ".vennor.ini.backup.tmp"}));
}

TEST_F(FileWriterTest, ATransactionNotCommittedLeavesNothing) {
  WriteBytes(Path("f.txt"), kOld);
  {
    FileTransaction transaction(Path("f.txt"));
    ASSERT_TRUE(transaction.Open());
    // A library writing by name fills the temporary.
    WriteBytes(transaction.TemporaryPath(), kNew);
  }
  EXPECT_EQ(ReadBytes(Path("f.txt")), kOld);
  EXPECT_EQ(Temporaries(m_dir.path()), QStringList());
  FileTransaction named(Path("f.txt"));
  ASSERT_TRUE(named.Open());
  WriteBytes(named.TemporaryPath(), kNew);
  // Write was never called on this transaction: Commit publishes whatever the temporary holds,
  // however it got there.
  ASSERT_TRUE(named.Commit().Ok());
  EXPECT_EQ(ReadBytes(Path("f.txt")), kNew);
}

// A read-modify-write whose file changed before the rename gives up: nothing replaced.
TEST_F(FileWriterTest, ACheckBeforeTheRenameCanAbandonTheWrite) {
  WriteBytes(Path("f.txt"), kOld);
  FileTransaction transaction(Path("f.txt"));
  ASSERT_TRUE(transaction.Open());
  ASSERT_TRUE(transaction.Write(kNew));
  // Shows that the check was really reached; without it, a commit that failed earlier could pass
  // for an abandoned one.
  bool asked = false;
  const FileWriteResult result = transaction.Commit([&] {
    asked = true;
    return false;
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(result.error, EAGAIN);
  EXPECT_EQ(ReadBytes(Path("f.txt")), kOld);
  // The transaction is still in scope here, so the abandoned Commit itself must have removed the
  // temporary, not the destructor.
  EXPECT_EQ(Temporaries(m_dir.path()), QStringList());
}

TEST_F(FileWriterTest, AnAppendGoesToTheEndOfARegularFileOnly) {
  WriteBytes(Path("f.txt"), kOld);
  ASSERT_TRUE(AppendToFile(Path("f.txt"), "more\n").Ok());
  EXPECT_EQ(ReadBytes(Path("f.txt")), QByteArray(kOld) + "more\n");
  // Appending does not create: a missing file is an error and stays missing.
  EXPECT_EQ(AppendToFile(Path("absent"), "x").error, ENOENT);
  EXPECT_FALSE(QFileInfo::exists(Path("absent")));
  ASSERT_EQ(::mkfifo(Native(Path("fifo")).constData(), 0644), 0);
  // Nobody reads this FIFO, and a plain blocking open for writing would wait for a reader, hanging
  // the test.
  EXPECT_FALSE(AppendToFile(Path("fifo"), "x").Ok()) << "refused at once, never waited on";
  EXPECT_TRUE(S_ISFIFO(ModeOf(Path("fifo"))));
}

}  // namespace
