// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file read exactly as written, against real files; what the window writes back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "session/SettingsCheck.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"
#include "support/Files.h"

namespace {

using testsupport::WriteBytes;

using namespace std::chrono_literals;

// The address comes after all the numbered keys, so finding it shows that the reader got through
// the whole text. ManyKeys(10000) runs from Key0 to Key9999 and then gives the address.
QByteArray ManyKeys(int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i) bytes += "Key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\n";
  return bytes + "FeedServerAddress=10.0.0.1\n";
}

// A key that is present but empty differs from one that is not read: LimitStatsHost= must be found
// with an empty text, while a key in a comment line must not be found at all. An empty values list
// leaves just the problem to check.
struct ReadCase {
  const char* name;
  QByteArray bytes;
  std::vector<std::pair<const char*, const char*>> values;  // key, value as read ("" with
                                                              // nullptr: the key is not read)
  const char* problem;  // a text every problem list must contain; "" for none
};

// Each line of the file read as written, through Settings::LoadFile.
TEST(SettingsFileTest, ValuesAreTheTextAfterTheFirstEqualsSign) {
  // Blanks around a value go and those inside it stay; the value starts after the first equals
  // sign, so IndexQuoteToken==x=y reads as =x=y. The BOM is a literal of its own because the F of
  // FeedServerAddress would otherwise be taken as another hex digit of \xBF. The NUL case passes
  // its length, 27 bytes of address line plus the NUL and a line feed, since a length found from
  // the text would stop at the NUL. The big file is one byte over the limit and all one comment,
  // so its size is the sole ground for a problem.
  const std::vector<ReadCase> cases = {
      {"commas, semicolons, hashes, quotes and spaces kept",
       "StockUrlTemplate=https://q.example/s?c={code},x\n"
       "SnapshotHost = a;b # c \"q\" 'r'  \n"
       "IndexQuoteToken==x=y\n"
       "LimitStatsHost=\n",
       {{"StockUrlTemplate", "https://q.example/s?c={code},x"},
        {"SnapshotHost", "a;b # c \"q\" 'r'"},
        {"IndexQuoteToken", "=x=y"},
        {"LimitStatsHost", ""}},
       ""},
      {"BOM and CR LF", "\xEF\xBB\xBF" "FeedServerAddress=10.1.2.3\r\nBreadthHost=b:1\r\n",
       {{"FeedServerAddress", "10.1.2.3"}, {"BreadthHost", "b:1"}}, ""},
      {"comments and blanks skipped", "; FeedServerAddress=1.1.1.1\n  # BreadthHost=x\n\n   \nJournal=0\n",
       {{"FeedServerAddress", nullptr}, {"BreadthHost", nullptr}, {"Journal", "0"}}, ""},
      {"[General] is the top level, other sections are not used",
       "FeedServerAddress=10.0.0.1\n[General]\nBreadthHost=g:1\n[Other]\nSnapshotHost=o:1\n[General]\nJournal=0\n",
       {{"FeedServerAddress", "10.0.0.1"}, {"BreadthHost", "g:1"}, {"SnapshotHost", nullptr}, {"Journal", "0"}}, ""},
      {"a line that is not key=value", "FeedServerAddress=10.0.0.1\njust words\n=orphan\n[broken\n",
       {{"FeedServerAddress", "10.0.0.1"}}, "设置文件第 2、3、4 行不是 键=值"},
      {"a key given twice: the last line wins, and it is named", "Journal=1\nJournal=0\n", {{"Journal", "0"}},
       "Journal 写了 2 次 (第 1、2 行)"},
      {"not UTF-8", "FeedServerAddress=10.0.0.1\n\xff\xfe\x80\n", {{"FeedServerAddress", nullptr}},
       "设置文件不是 UTF-8 文本"},
      {"a NUL byte", QByteArray("FeedServerAddress=10.0.0.1\n\0\n", 29), {{"FeedServerAddress", nullptr}},
       "设置文件不是 UTF-8 文本"},
      {"10,000 keys", ManyKeys(10000), {{"FeedServerAddress", "10.0.0.1"}, {"Key9999", "value 9999"}}, ""},
      {"over 1 MiB", QByteArray(1024 * 1024 + 1, '#'), {}, "设置文件超过 1 MiB"},
      {"empty", "", {{"FeedServerAddress", nullptr}}, ""},
  };
  QTemporaryDir dir;
  // The cases share one path, and WriteBytes truncates it, so a short case keeps no tail of a
  // longer one before it.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("vennor.ini"));
    WriteBytes(path, c.bytes);
    const auto start = std::chrono::steady_clock::now();
    const Settings s = Settings::LoadFile(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (const auto& [key, value] : c.values) {
      const auto it = s.All().find(QString::fromLatin1(key));
      // nullptr has to be told apart before value is compared as text.
      if (value == nullptr) {
        EXPECT_EQ(it, s.All().end()) << key;
      } else {
        // ASSERT ends the test here, because the next line dereferences the iterator.
        ASSERT_NE(it, s.All().end()) << key;
        EXPECT_EQ(it->second.toStdString(), value) << key;
      }
    }
    // This list also names settings that are missing, as the next test shows, so a case without a
    // problem looks at FileProblems alone. Where a problem is given, it must equal a whole entry,
    // not a part of one.
    const QStringList problems = SettingsProblems(s);
    if (*c.problem) EXPECT_TRUE(problems.contains(QString::fromUtf8(c.problem))) << problems.join(u'|').toStdString();
    else EXPECT_EQ(s.FileProblems(), QStringList()) << s.FileProblems().join(u'|').toStdString();
  }
}

// Anything at the path but a regular file: refused at once with a problem, never waited on.
TEST(SettingsFileTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  QTemporaryDir dir;
  const QByteArray fifo = dir.filePath(QStringLiteral("fifo")).toLocal8Bit();
  // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would wait here
  // without end.
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
  // The links check that the kind of the target counts, not that of the link itself.
  ASSERT_EQ(::symlink(fifo.constData(), dir.filePath(QStringLiteral("to-fifo")).toLocal8Bit().constData()), 0);
  ASSERT_EQ(::symlink(dir.filePath(QStringLiteral("folder")).toLocal8Bit().constData(),
                      dir.filePath(QStringLiteral("to-folder")).toLocal8Bit().constData()),
            0);
  for (const char* name : {"fifo", "folder", "to-fifo", "to-folder"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    const Settings s = Settings::LoadFile(dir.filePath(QString::fromLatin1(name)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(s.FileProblems(), QStringList{QStringLiteral("设置文件不是普通文件")});
    EXPECT_TRUE(s.All().empty());
  }
  // Nothing there, or a link to nothing: no settings and no file problem (Login names what
  // is missing).
  ASSERT_EQ(::symlink("nowhere", dir.filePath(QStringLiteral("dangling")).toLocal8Bit().constData()), 0);
  // The link's target is relative, so it points to a name beside it in the temporary directory,
  // where no such entry exists.
  for (const char* name : {"missing", "dangling"}) {
    const Settings s = Settings::LoadFile(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(s.FileProblems().isEmpty()) << name;
    EXPECT_EQ(SettingsProblems(s).first().toStdString(), "FeedServerAddress 缺失") << name;
  }
}

TEST(SettingsFileTest, AFileItCannotReadIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file (vennor-cli's test covers this as another user)";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("vennor.ini"));
  WriteBytes(path, "FeedServerAddress=10.0.0.1\n");
  // Mode 0 takes the read right from the owner too. The text itself is valid, which leaves the
  // permission as the one thing to report. The directory can still be removed, as deleting a file
  // needs rights on its directory, not on the file.
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0), 0);
  const Settings s = Settings::LoadFile(path);
  EXPECT_EQ(s.FileProblems(), QStringList{QStringLiteral("设置文件无权读取")});
}

// The pairs in set are applied in order to one parsed text, and after is the complete result, byte
// for byte.
struct EditCase {
  const char* name;
  QByteArray before;
  std::vector<std::pair<const char*, const char*>> set;
  QByteArray after;
};

// Only the values set change; every other byte stays, new keys join the top level.
TEST(SettingsFileTest, SettingAValueChangesOnlyItsLine) {
  // In the CR LF case JournalDays goes in after the Journal line, ahead of the tail comment, and
  // takes the file's line ending. With [Other] at the top, the new key must go before the header,
  // or it would belong to that section.
  const std::vector<EditCase> cases = {
      {"in place, what stands before the value kept",
       "; note\nFeedServerAddress = 1.1.1.1\nUnknownKey=a,b;c\n\n#end", {{"FeedServerAddress", "10.0.0.2"}},
       "; note\nFeedServerAddress = 10.0.0.2\nUnknownKey=a,b;c\n\n#end"},
      {"BOM and CR LF kept, a new key after the last one",
       "\xEF\xBB\xBF" "Journal=1\r\n; tail\r\n", {{"JournalDays", "5"}, {"Journal", "0"}},
       "\xEF\xBB\xBF" "Journal=0\r\nJournalDays=5\r\n; tail\r\n"},
      {"a new key stays out of a section that is not used", "[Other]\nx=1\n", {{"FeedServerAddress", "10.0.0.3"}},
       "FeedServerAddress=10.0.0.3\n[Other]\nx=1\n"},
      {"a key under [General] edited there", "[General]\nJournal=1\n[Other]\nJournal=7\n", {{"Journal", "0"}},
       "[General]\nJournal=0\n[Other]\nJournal=7\n"},
      {"an empty value for a missing key adds nothing; for a present key it is emptied", "BreadthHost=b\n",
       {{"SnapshotHost", ""}, {"BreadthHost", ""}}, "BreadthHost=\n"},
      {"into an empty file", "", {{"StockUrlTemplate", "https://q.example/s?c={code},x;y"}},
       "StockUrlTemplate=https://q.example/s?c={code},x;y\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsText text = SettingsText::Parse(c.before);
    // SetValue returns true even when it has nothing to add, as for the empty SnapshotHost.
    for (const auto& [key, value] : c.set) EXPECT_TRUE(text.SetValue(QString::fromLatin1(key), QString::fromUtf8(value)));
    EXPECT_EQ(text.ToBytes(), c.after);
    // Reading the written bytes again must give the values held in memory, so an edit cannot show
    // one value and save another.
    const SettingsText again = SettingsText::Parse(text.ToBytes());
    EXPECT_EQ(again.Values(), text.Values());
    EXPECT_TRUE(again.Problems().isEmpty());
  }
  SettingsText text = SettingsText::Parse("Journal=1\n");
  // A line feed in a value would put its rest on a line of its own, where b is no longer part of
  // Journal.
  for (const char* bad : {"a\nb", "a\rb", "a\u2028b"}) EXPECT_FALSE(text.SetValue(QStringLiteral("Journal"), QString::fromUtf8(bad))) << bad;
  // These keys would not read back as themselves: a=b set to 1 would be written a=b=1 and read as
  // key a with the value b=1, and ;x would become a comment.
  for (const char* badKey : {"", "a=b", "[x]", ";x", "a b"}) EXPECT_FALSE(text.SetValue(QString::fromLatin1(badKey), QStringLiteral("1"))) << badKey;
  // The refused calls must have left no trace in the text.
  EXPECT_EQ(text.ToBytes(), QByteArray("Journal=1\n"));
}

}  // namespace
