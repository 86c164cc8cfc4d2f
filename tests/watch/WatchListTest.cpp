// SPDX-License-Identifier: GPL-3.0-or-later
// The watch list file: its lines, its bad cases, its edits and its re-reading on change.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <sys/stat.h>

#include "watch/WatchList.h"

namespace {

// The statics build one application on the first call and return the same one afterwards. Qt keeps
// references to argc and argv, so they are static too and last as long as the application.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "watch_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Truncates in place, so an existing file keeps its identity on disk. The folder must already
// exist. A failed ASSERT leaves only this helper, not the test that called it.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A file that can't be opened and an empty file both give an empty array.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ParseCase {
  const char* name;
  QByteArray text;
  QStringList codes;
  int bad;
};

TEST(WatchListParseTest, LinesCommentsAndOtherShapes) {
  // In "binary" the explicit length of 17 carries the bytes past the leading zero byte. Its first
  // line holds 600000 behind four stray bytes, so that whole line is bad, as is the PNG line: two
  // bad lines, and only 000001 is taken.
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
  // Counting up from 100000 gives distinct six-digit codes, so neither the shape rule nor the
  // duplicate rule drops one and only the limit can shorten the list.
  for (int i = 0; i < kWatchListMaxCodes + 50; ++i) text += QByteArray::number(100000 + i) + '\n';
  const WatchListParse p = ParseWatchList(text);
  EXPECT_EQ(p.codes.size(), kWatchListMaxCodes);
  EXPECT_TRUE(p.cut);
  // The cut takes codes from the end, not the start.
  EXPECT_EQ(p.codes.first(), QStringLiteral("100000"));
}

// SetUp leaves the "vennor" folder uncreated: tests that write the file first must make it, and
// one test relies on its absence.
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
    // A blocking open of a FIFO for reading waits until a writer comes, so the constructor must
    // not do that here.
    const auto start = std::chrono::steady_clock::now();
    WatchList list(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(list.Codes().isEmpty());
    EXPECT_FALSE(list.Add(QStringLiteral("600000")));  // nothing put in its place
    // lstat looks at the path itself, so a regular file or a link put there by Add would show.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The FIFO must go first, because opening it for writing below would wait for a reader.
    QFile::remove(path);
  }
  WriteFile(path, "600000\n");
  WatchList list(path);
  ASSERT_TRUE(list.Contains(QStringLiteral("600000")));
  // Too big to read: the codes read before stay, and no edit replaces it.
  QByteArray huge(kWatchListMaxBytes + 1, '#');
  // One byte over the limit, and all of it one comment line: had it been read, the list would be
  // empty and the next check would fail.
  WriteFile(path, huge);
  list.Reload();
  EXPECT_TRUE(list.Contains(QStringLiteral("600000")));
  EXPECT_FALSE(list.Add(QStringLiteral("000001")));
  EXPECT_EQ(QFileInfo(path).size(), huge.size());
}

TEST_F(WatchListFileTest, AddAndRemoveKeepTheComments) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  WriteFile(path, "# banks\n600000 # 浦发\n# new energy\n300750\n");
  WatchList list(path);
  EXPECT_TRUE(list.Add(QStringLiteral("000001")));
  EXPECT_TRUE(list.Add(QStringLiteral("000001")));  // already there: unchanged
  EXPECT_TRUE(list.Remove(QStringLiteral("600000")));
  // True means the list is in the state asked for, not that something changed. A code of the wrong
  // shape gives false.
  EXPECT_TRUE(list.Remove(QStringLiteral("688001")));  // not there
  EXPECT_FALSE(list.Add(QStringLiteral("SH6000")));
  // The line of 600000 goes with its trailing comment, comments on their own lines stay, and
  // 000001 is appended once.
  EXPECT_EQ(ReadFile(path), QByteArray("# banks\n# new energy\n300750\n000001\n"));
  EXPECT_EQ(list.Codes(), (QSet<QString>{QStringLiteral("300750"), QStringLiteral("000001")}));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

TEST_F(WatchListFileTest, AddMakesTheFileAndItsFolder) {
  // A missing file counts as an empty list, and unlike a refused file it doesn't block Add.
  WatchList list(path);
  EXPECT_TRUE(list.Codes().isEmpty());
  EXPECT_TRUE(list.Add(QStringLiteral("600000")));
  EXPECT_EQ(ReadFile(path), QByteArray("600000\n"));
}

TEST_F(WatchListFileTest, ReadAgainWhenChangedOrReplacedOnDisk) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("vennor"))));
  WriteFile(path, "600000\n");
  WatchList list(path);
  // Attached after the constructor's first read, so only later changes are counted.
  QSignalSpy changed(&list, &WatchList::Changed);
  // Written in place.
  WriteFile(path, "600000\n000001\n");
  // qWaitFor runs the event loop between checks, which lets change notices arrive; a plain sleep
  // would not.
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Contains(QStringLiteral("000001")); }, 5000));
  // Replaced by a rename, as editors save.
  const QString other = dir.filePath(QStringLiteral("vennor/.watchlist.txt.new"));
  WriteFile(other, "300750\n");
  // The rename puts a different file under the same path, so a watch tied to the old file would
  // miss later writes. QFile::rename would refuse to overwrite the target.
  ASSERT_TRUE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Contains(QStringLiteral("300750")); }, 5000));
  // A new read replaces the old codes and doesn't merge with them.
  EXPECT_FALSE(list.Contains(QStringLiteral("600000")));
  // And again after the replacement: the new file is watched too.
  WriteFile(path, "688001\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.Contains(QStringLiteral("688001")); }, 5000));
  // At least one signal for each of the three changes. There may be more, since WriteFile
  // truncates before it writes and the empty file can be seen in between.
  EXPECT_GE(changed.count(), 3);
}

}  // namespace
