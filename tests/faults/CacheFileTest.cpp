// SPDX-License-Identifier: GPL-3.0-or-later
// CodeNameMap.txt under faults: snapshot answers that fail in every way, places that cannot
// be written, files full of garbage or far too large, line ends of the wrong kind, names the
// file's code page lacks, and two processes rewriting it at once. Never a crash, and the file
// on disk always parses as whole lines of one complete table.
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "platform/Log.h"
#include "settings/Settings.h"
#include "support/Files.h"
#include "support/StandInSettings.h"
#include "support/TestSupport.h"
#include "web/Fetch.h"
#include "web/QuoteBook.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr int kQuotePort = testsupport::kQuoteStandInPort;

QByteArray Gbk(const QString& s) { return QStringEncoder("GBK").encode(s); }

// The table a file holds when it is whole lines "code,name" CR LF of GBK text in strictly
// ascending code order; nothing otherwise.
std::optional<QuoteBookCopy> WholeTable(const QByteArray& bytes) {
  QuoteBookCopy book;
  qsizetype at = 0;
  while (at < bytes.size()) {
    const qsizetype end = bytes.indexOf("\r\n", at);
    if (end < 0) return std::nullopt;  // a cut-off last line
    const QByteArray line = bytes.mid(at, end - at);
    at = end + 2;
    if (line.contains('\r') || line.contains('\n')) return std::nullopt;
    QStringDecoder decode("GBK");
    const QString text = decode.decode(line);
    if (decode.hasError()) return std::nullopt;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma <= 0 || comma == text.size() - 1) return std::nullopt;
    const QString code = text.left(comma);
    if (!book.empty() && !(book.rbegin()->first < code)) return std::nullopt;
    book.emplace(code, text.mid(comma + 1));
  }
  return book;
}

// Files in `dir` other than the table itself: a rewrite must not leave temporary files.
QStringList Leftovers(const QString& dir) {
  QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  names.removeAll(QStringLiteral("CodeNameMap.txt"));
  names.removeAll(QStringLiteral("vennor.ini"));
  names.removeAll(QStringLiteral("quote.log"));
  return names;
}

class CacheFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitFetch(); }

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("CodeNameMap.txt"));
    m_address = testsupport::UniqueLoopbackAddress();
    m_saved = Gbk(QStringLiteral("000001,保存的甲\r\n600000,保存的乙\r\n"));
  }

  void StartQuotes(std::vector<std::string> args = {}) {
    m_quotes.Kill();
    args.insert(args.begin(), {"--address", m_address, "--port", std::to_string(kQuotePort)});
    m_quotes = ChildProcess(testsupport::ToolPath("quote-server"), args, "/dev/null",
                            m_dir.filePath(QStringLiteral("quote.log")).toStdString());
    ASSERT_TRUE(testsupport::WaitForPort(m_address, kQuotePort, 10s));
  }

  SnapshotConfig Config() const {
    SnapshotConfig c;
    c.host = QString::fromStdString(m_address) + QStringLiteral(":%1").arg(kQuotePort);
    c.tokenFactor = 3;
    c.gDivisor = 7;
    return c;
  }

  // The settings file for vennor-cli, readable by everyone (the unprivileged runs).
  std::string WriteCliSettings() {
    const QString path = m_dir.filePath(QStringLiteral("vennor.ini"));
    WriteBytes(path, testsupport::SettingsText(testsupport::QuoteStandInSettingsAt(m_address)));
    ::chmod(path.toLocal8Bit().constData(), 0644);
    return path.toStdString();
  }

  // `vennor-cli names --refresh` in the test folder. As root, permission bits do not bind,
  // so the command then runs as the user nobody (setpriv), for whom they do.
  ChildProcess StartCli(const std::string& settings, const std::string& out, bool unprivileged) {
    std::vector<std::string> args;
    std::string program = testsupport::ToolPath("vennor-cli");
    if (unprivileged && ::geteuid() == 0) {
      args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
      program = "/usr/bin/setpriv";
    }
    args.insert(args.end(), {"names", "--refresh"});
    const QString old = QDir::currentPath();
    QDir::setCurrent(m_dir.path());  // the child starts in the test folder
    ChildProcess child(program, args, out, out + ".err", {"VENNOR_CONFIG=" + settings});
    QDir::setCurrent(old);
    return child;
  }

  QTemporaryDir m_dir;
  QString m_path;
  std::string m_address;
  QByteArray m_saved;
  ChildProcess m_quotes;
};

// ---- snapshot answers that fail -------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::vector<std::string> args;  // empty: no server (connection refused)
  bool exactBytes;                // false when the answer may itself look like records
  bool stopWhileWaiting;
};

class SnapshotAnswerTest : public CacheFileTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SnapshotAnswerTest, KeepsTheSavedTableWholeAndRecovers) {
  const AnswerCase& c = GetParam();
  WriteBytes(m_path, m_saved);
  if (!c.args.empty()) StartQuotes(c.args);

  QuoteBook store(Config(), m_dir.path());
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::stop_source stop;
    std::jthread stopper;
    if (c.stopWhileWaiting) stopper = std::jthread([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
      });
    store.RefreshQuoteBook(true, stop.get_token());
  }
  if (c.stopWhileWaiting) {
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "a stop request ends the fetch";
  }

  const QByteArray after = ReadBytes(m_path);
  const std::optional<QuoteBookCopy> table = WholeTable(after);
  ASSERT_TRUE(table) << "not a whole table:\n" << after.left(300).toStdString();
  if (c.exactBytes) {
    EXPECT_EQ(after, m_saved);
  }
  EXPECT_EQ(table->at(QStringLiteral("000001")), QStringLiteral("保存的甲"));
  EXPECT_EQ(table->at(QStringLiteral("600000")), QStringLiteral("保存的乙"));
  EXPECT_EQ(Leftovers(m_dir.path()), QStringList());

  // A sound answer: the saved names stay, the market's codes join them.
  StartQuotes();
  store.RefreshQuoteBook(true);
  const std::optional<QuoteBookCopy> recovered = WholeTable(ReadBytes(m_path));
  ASSERT_TRUE(recovered);
  EXPECT_GT(recovered->size(), 2500u);
  EXPECT_EQ(recovered->at(QStringLiteral("600000")), QStringLiteral("保存的乙"));
  EXPECT_EQ(*recovered, store.Copy());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SnapshotAnswerTest,
    ::testing::Values(AnswerCase{"status500", {"--fault", "snapshot=status500"}, true, false},
                      AnswerCase{"garbage", {"--fault", "snapshot=garbage"}, false, false},
                      AnswerCase{"empty_body", {"--fault", "snapshot=empty"}, true, false},
                      AnswerCase{"body_of_100_MiB", {"--huge-mib", "100", "--fault", "snapshot=huge"}, true, false},
                      // About 1.3 million records: past the 16 MiB snapshot limit, a failed fetch.
                      AnswerCase{"records_of_66_MB", {"--fault-bytes", "66000000", "--fault", "snapshot=many"}, true, false},
                      AnswerCase{"connection_refused", {}, true, false},
                      AnswerCase{"hang_then_stop", {"--slow-seconds", "120", "--fault", "snapshot=slow"}, true, true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A stop request while a large answer (about 300,000 records, under the snapshot limit) is
// being cut and inserted: the call ends promptly and the file keeps a whole table.
TEST_F(CacheFileTest, AStopWhileALargeAnswerIsTakenEndsTheCallPromptly) {
  QString answer = QStringLiteral("var quote_123={rank:[");
  for (int i = 0; answer.size() < 15'000'000; ++i)
    answer += QStringLiteral("\"1,%1,股票%2,10.00,0.10,1.00%,2.00%,12345\",").arg(i, 8, 10, QLatin1Char('0')).arg(i);
  answer += QStringLiteral("],pages:1}");
  for (const auto delay : {0ms, 50ms, 300ms}) {
    SCOPED_TRACE(delay.count());
    WriteBytes(m_path, m_saved);
    QuoteBook store(SnapshotConfig{}, m_dir.path());
    store.LoadFile();
    std::stop_source stop;
    std::jthread taker([&] { store.ApplySnapshotAnswer(answer, stop.get_token()); });
    std::this_thread::sleep_for(delay);
    const auto t0 = std::chrono::steady_clock::now();
    stop.request_stop();
    taker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    const std::optional<QuoteBookCopy> table = WholeTable(ReadBytes(m_path));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at(QStringLiteral("600000")), QStringLiteral("保存的乙"));
    EXPECT_EQ(Leftovers(m_dir.path()), QStringList());
  }
}

// ---- places that cannot be written ----------------------------------------------------

enum class Place { ReadOnlyDir, ReadOnlyFile, ReadOnlyDirAndFile, FileIsADirectory, ProcDirectory, FileSizeLimit,
                   Fifo, DeviceLink };
struct PlaceCase {
  const char* name;
  Place place;
};

class UnwritablePlaceTest : public CacheFileTest, public ::testing::WithParamInterface<PlaceCase> {};

// The book is always filled. The file is left as it was where it cannot be written; where only
// the folder refuses a new file but the file itself is writable, it is rewritten in place.
TEST_P(UnwritablePlaceTest, TheRefreshFillsTheBookAndLeavesTheFileAsItWas) {
  const Place place = GetParam().place;
  StartQuotes();

  if (place == Place::ReadOnlyDir || place == Place::ReadOnlyFile || place == Place::ReadOnlyDirAndFile) {
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root without setpriv: permission bits cannot be made to bind";
    WriteBytes(m_path, m_saved);
    const std::string settings = WriteCliSettings();
    const QByteArray dir = m_dir.path().toLocal8Bit();
    const QByteArray file = m_path.toLocal8Bit();
    ASSERT_EQ(::chmod(file.constData(), place == Place::ReadOnlyDir ? 0666 : 0444), 0);
    ASSERT_EQ(::chmod(dir.constData(), place == Place::ReadOnlyFile ? 0755 : 0555), 0);
    const std::string out = m_dir.filePath(QStringLiteral("../cli-out-%1.txt").arg(::getpid())).toStdString();
    ChildProcess cli = StartCli(settings, out, true);
    EXPECT_EQ(cli.Wait(60s), 0) << testsupport::ReadFile(out + ".err");
    ::chmod(dir.constData(), 0700);
    const std::string printed = testsupport::ReadFile(out);
    std::remove(out.c_str());
    std::remove((out + ".err").c_str());
    // The table was fetched (the count printed is the book's).
    EXPECT_NE(printed.find("\"entries\":"), std::string::npos);
    EXPECT_EQ(printed.find("\"entries\":2}"), std::string::npos) << printed;
    if (place == Place::ReadOnlyDir) {
      const QByteArray now = ReadBytes(m_path);
      EXPECT_GT(now.count("\r\n"), 2500) << "rewritten in place, whole";
      EXPECT_TRUE(now.endsWith("\r\n"));
      EXPECT_TRUE(now.contains(m_saved.left(m_saved.indexOf('\r')))) << "the saved entries stay";
    } else {
      EXPECT_EQ(ReadBytes(m_path), m_saved);
    }
    EXPECT_EQ(Leftovers(m_dir.path()), QStringList());
    return;
  }

  QString dir = m_dir.path();
  if (place == Place::FileIsADirectory) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("CodeNameMap.txt")));
  }
  if (place == Place::FileSizeLimit) WriteBytes(m_path, m_saved);
  const QByteArray path = m_path.toLocal8Bit();
  // A FIFO blocks an ordinary open until a writer comes; a zero device never ends.
  if (place == Place::Fifo) {
    ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
  }
  // The node is the test's own, in its folder: a character device with the numbers of
  // /dev/zero (1:5; writes to it go nowhere) where mknod is allowed (root), else a FIFO.
  bool ownDevice = false;
  if (place == Place::DeviceLink) {
    const QByteArray node = QFile::encodeName(m_dir.filePath(QStringLiteral("zero-device")));
    ownDevice = ::mknod(node.constData(), S_IFCHR | 0644, makedev(1, 5)) == 0;
    if (!ownDevice) {
      ASSERT_EQ(::mkfifo(node.constData(), 0644), 0);
    }
    ASSERT_EQ(::symlink(node.constData(), path.constData()), 0);
  }
  if (place == Place::ProcDirectory) dir = QStringLiteral("/proc/self");  // no file can be made there, even by root

  QuoteBook store(Config(), dir);
  if (place == Place::FileSizeLimit) {
    // A disk that fills up mid-write, for root too: writes past 4 KiB fail.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store.RefreshQuoteBook(true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
  } else {
    store.RefreshQuoteBook(true);
  }
  EXPECT_GT(store.Size(), 2500u) << "the book is filled whatever happens to the file";
  if (place == Place::FileIsADirectory) {
    EXPECT_TRUE(QFileInfo(m_path).isDir());
  }
  if (place == Place::FileSizeLimit) {
    EXPECT_EQ(ReadBytes(m_path), m_saved);
  }
  struct stat st {};
  if (place == Place::Fifo) {
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the rewrite leaves what is not a regular file alone";
  }
  if (place == Place::DeviceLink) {
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_TRUE(ownDevice ? S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 5) : S_ISFIFO(st.st_mode));
  }
  if (place != Place::ProcDirectory) {
    QStringList left = Leftovers(m_dir.path());
    if (place == Place::DeviceLink) left.removeAll(QStringLiteral("zero-device"));
    EXPECT_EQ(left, QStringList());
  }
}

INSTANTIATE_TEST_SUITE_P(Places, UnwritablePlaceTest,
                         ::testing::Values(PlaceCase{"read_only_directory", Place::ReadOnlyDir},
                                           PlaceCase{"read_only_file", Place::ReadOnlyFile},
                                           PlaceCase{"read_only_directory_and_file", Place::ReadOnlyDirAndFile},
                                           PlaceCase{"file_is_a_directory", Place::FileIsADirectory},
                                           PlaceCase{"directory_on_procfs", Place::ProcDirectory},
                                           PlaceCase{"file_size_limit", Place::FileSizeLimit},
                                           PlaceCase{"file_is_a_fifo", Place::Fifo},
                                           PlaceCase{"file_is_a_link_to_a_device", Place::DeviceLink}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// ---- what the file holds --------------------------------------------------------------

QByteArray GarbageBytes() {
  std::mt19937 rng(20240611);
  QByteArray b(1 << 20, '\0');
  for (char& c : b) c = static_cast<char>(rng());
  return b;
}

// 50 MB: 25,000 lines of 1,000-character names over 500 codes, then one line of exactly
// the 4,096 bytes a line may have.
QByteArray HugeFile() {
  QByteArray bytes;
  bytes.reserve(56 << 20);
  const QByteArray name = Gbk(QString(1000, QChar(u'名')));
  for (int i = 0; i < 25000; ++i) bytes += QByteArray::number(600000 + i % 500) + ',' + name + "\r\n";
  bytes += "300001," + QByteArray(kMaxCodeNameLineBytes - 7, 'x') + "\r\n";
  return bytes;
}

struct ContentCase {
  const char* name;
  QByteArray (*file)();
  QString answer;             // snapshot answer applied after the load
  std::size_t wantEntries;    // entries the book holds afterwards (0: do not check)
  std::size_t wantFileLines;  // lines of the rewritten file (0: do not check)
};

QString Record(const QString& code, const QString& name) {
  return QStringLiteral("\"1,%1,%2,10.00,0.10,1.00%,2.00%,12345\"").arg(code, name);
}

class FileContentTest : public CacheFileTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(FileContentTest, LoadsWithoutHarmAndRewritesAWholeTable) {
  const ContentCase& c = GetParam();
  WriteBytes(m_path, c.file());
  QuoteBook store(SnapshotConfig{}, m_dir.path());
  store.LoadFile();
  store.ApplySnapshotAnswer(c.answer);
  const QByteArray after = ReadBytes(m_path);
  const std::optional<QuoteBookCopy> table = WholeTable(after);
  ASSERT_TRUE(table) << "not a whole table:\n" << after.left(300).toStdString();
  if (c.wantEntries) {
    EXPECT_EQ(store.Size(), c.wantEntries);
  }
  if (c.wantFileLines) {
    EXPECT_EQ(table->size(), c.wantFileLines);
  }
  // Every entry on disk is the book's; a second store reads back exactly the file's table.
  const QuoteBookCopy book = store.Copy();
  for (const auto& [code, name] : *table) EXPECT_EQ(book.at(code), name);
  QuoteBook again(SnapshotConfig{}, m_dir.path());
  again.LoadFile();
  EXPECT_EQ(again.Copy(), *table);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileContentTest,
    ::testing::Values(
        ContentCase{"garbage_bytes", GarbageBytes, Record(QStringLiteral("600519"), QStringLiteral("贵州茅台")), 0, 0},
        ContentCase{"huge_file_50MB", HugeFile, {}, 501, 501},
        ContentCase{"bare_LF_lines", [] { return Gbk(QStringLiteral("600000,甲\n000001,乙\n600001,丙")); }, {}, 3, 3},
        ContentCase{"lone_CR_inside_a_line",
                    [] { return Gbk(QStringLiteral("600000,甲\r000001,乙\r\n300001,丙\r\n")); }, {}, 2, 1},
        // A code over 10 or a name over 32 characters is no stock's: the record is skipped.
        ContentCase{"over_long_codes_and_names",
                    [] { return Gbk(QStringLiteral("600000,甲\r\n")); },
                    Record(QStringLiteral("60000012345"), QStringLiteral("代码太长")) +
                        Record(QStringLiteral("600001"), QString(33, QChar(u'名'))) +
                        Record(QStringLiteral("6000021234"), QString(32, QChar(u'名'))) +
                        Record(QStringLiteral("600003"), QString(20000, QChar(u'名'))),
                    2, 2},
        ContentCase{"names_GBK_lacks",
                    [] { return Gbk(QStringLiteral("600000,甲\r\n")); },
                    Record(QStringLiteral("000001"), QStringLiteral("笑脸😀股份")) +
                        Record(QStringLiteral("000002"), QStringLiteral("한국전력공사")) +
                        Record(QStringLiteral("000003"), QStringLiteral("平安银行")),
                    4, 2}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// Files past the size a table may have are not read at all: no memory, no time, one log
// line naming the file; a failed snapshot leaves them, a sound one rewrites them as a whole
// table of its own.
TEST_F(CacheFileTest, AFilePastTheBoundsIsNotReadAndTheSnapshotReplacesIt) {
  struct Case {
    const char* name;
    std::int64_t sparseBytes;  // a file of this size holding no data (0: `bytes` is the file)
    QByteArray bytes;
    const char* why;
  };
  const Case cases[] = {
      {"sparse 3 GiB without a line end", 3LL << 30, {}, "3221225472 bytes, over the 67108864"},
      {"sparse, one byte past 64 MiB", kMaxCodeNameFileBytes + 1, {}, "67108865 bytes, over the 67108864"},
  };
  const QString logPath = m_dir.filePath(QStringLiteral("names.log"));
  SetLogToStderr(false);
  SetLogFile(logPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(logPath);
    {
      QFile f(m_path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      if (c.sparseBytes > 0) {
        ASSERT_TRUE(f.resize(c.sparseBytes));
      } else {
        ASSERT_EQ(f.write(c.bytes), c.bytes.size());
      }
    }
    if (c.sparseBytes > 0) {
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &st), 0);
      EXPECT_LT(st.st_blocks, 64) << "the file takes no disk";
    }
    QuoteBook store(SnapshotConfig{}, m_dir.path());
    const long rssBefore = testsupport::RssKiB();
    const auto t0 = std::chrono::steady_clock::now();
    store.LoadFile();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_LT(testsupport::RssKiB() - rssBefore, 64 * 1024) << "KiB taken by a load that reads nothing";
    EXPECT_EQ(store.Size(), 0u);
    const QString log = QString::fromUtf8(ReadBytes(logPath));
    EXPECT_EQ(log.count(QStringLiteral(" warning names: ") + m_path + QStringLiteral(" not read: ")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String(c.why))) << log.toStdString();

    // A failed snapshot brings nothing to put in the file's place: it stays as it is.
    store.ApplySnapshotAnswer(QString());
    EXPECT_EQ(QFileInfo(m_path).size(), c.sparseBytes > 0 ? c.sparseBytes : c.bytes.size());
    if (c.sparseBytes == 0) {
      EXPECT_EQ(ReadBytes(m_path), c.bytes);
    }

    store.ApplySnapshotAnswer(Record(QStringLiteral("600519"), QStringLiteral("贵州茅台")));
    const std::optional<QuoteBookCopy> table = WholeTable(ReadBytes(m_path));
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (QuoteBookCopy{{QStringLiteral("600519"), QStringLiteral("贵州茅台")}}));
  }
  SetLogFile(QString());
  SetLogToStderr(true);

  // vennor-cli names over the sparse file: it ends promptly with the market's names, and the
  // file becomes their table.
  {
    QFile f(m_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(3LL << 30));
  }
  StartQuotes();
  const std::string out = m_dir.filePath(QStringLiteral("cli-out.txt")).toStdString();
  ChildProcess cli = StartCli(WriteCliSettings(), out, false);
  EXPECT_EQ(cli.Wait(60s), 0) << testsupport::ReadFile(out + ".err");
  EXPECT_NE(testsupport::ReadFile(out + ".err").find("CodeNameMap.txt not read: 3221225472 bytes"), std::string::npos)
      << testsupport::ReadFile(out + ".err");
  const std::optional<QuoteBookCopy> table = WholeTable(ReadBytes(m_path));
  ASSERT_TRUE(table);
  EXPECT_GT(table->size(), 2500u);
  EXPECT_NE(testsupport::ReadFile(out).find(QStringLiteral("{\"entries\":%1}").arg(table->size()).toStdString()),
            std::string::npos)
      << testsupport::ReadFile(out);
  std::remove(out.c_str());
  std::remove((out + ".err").c_str());
}

// A line longer than any table holds costs that line alone: the good lines around it load,
// one log line names it by its number, and the rewrite keeps every good entry. A line just
// at the bound is read.
TEST_F(CacheFileTest, AnOverLongLineIsSkippedAndTheRestIsKept) {
  const QByteArray good = Gbk(QStringLiteral("000001,平安银行\r\n600000,浦发银行\r\n"));
  const QByteArray last = Gbk(QStringLiteral("600519,贵州茅台\r\n"));
  const QByteArray atBound = "300002," + QByteArray(kMaxCodeNameLineBytes - 7, 'y') + "\r\n";
  const QuoteBookCopy goodTable{{QStringLiteral("000001"), QStringLiteral("平安银行")},
                                {QStringLiteral("600000"), QStringLiteral("浦发银行")},
                                {QStringLiteral("600519"), QStringLiteral("贵州茅台")}};
  struct Case {
    const char* name;
    QByteArray bytes;
    QuoteBookCopy want;  // the table loaded and rewritten
    const char* logged;  // the log's words for the skipped lines
  };
  const Case cases[] = {
      {"a line of 4,097 bytes between good ones", good + "300001," + QByteArray(kMaxCodeNameLineBytes - 6, 'x') + "\r\n" + last,
       goodTable, ": line 3 skipped, over 4096 bytes long"},
      {"a line of 1 MiB without a comma, bare LF", good + QByteArray(1 << 20, 'x') + "\n" + last, goodTable,
       ": line 3 skipped, over 4096 bytes long"},
      {"a long last line without a line end", good + last + QByteArray(kMaxCodeNameLineBytes + 1, 'x'), goodTable,
       ": line 4 skipped, over 4096 bytes long"},
      {"seven long lines among good ones",
       [&] {
         QByteArray b = good;
         for (int i = 0; i < 7; ++i) b += "30000" + QByteArray::number(i) + ',' + QByteArray(5000, 'x') + "\r\n";
         return b + last;
       }(),
       goodTable, ": lines 3, 4, 5, 6, 7 and 2 more skipped, over 4096 bytes long"},
      {"a line just at the bound", good + atBound + last,
       [&] {
         QuoteBookCopy t = goodTable;
         t.emplace(QStringLiteral("300002"), QString(kMaxCodeNameLineBytes - 7, QChar(u'y')));
         return t;
       }(),
       nullptr},
  };
  const QString logPath = m_dir.filePath(QStringLiteral("names.log"));
  SetLogToStderr(false);
  SetLogFile(logPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(logPath);
    WriteBytes(m_path, c.bytes);
    QuoteBook store(SnapshotConfig{}, m_dir.path());
    store.LoadFile();
    EXPECT_EQ(store.Copy(), c.want);
    const QString log = QString::fromUtf8(ReadBytes(logPath));
    EXPECT_FALSE(log.contains(QStringLiteral(" not read: "))) << log.toStdString();
    if (c.logged) {
      EXPECT_EQ(log.count(QStringLiteral(" warning names: ") + m_path + QLatin1String(c.logged)), 1) << log.toStdString();
      EXPECT_EQ(log.count(QStringLiteral("skipped")), 1) << log.toStdString();
    } else {
      EXPECT_FALSE(log.contains(QStringLiteral("skipped"))) << log.toStdString();
    }

    // A failed snapshot still rewrites the file: every good entry stays in it.
    store.ApplySnapshotAnswer(QString());
    const std::optional<QuoteBookCopy> table = WholeTable(ReadBytes(m_path));
    ASSERT_TRUE(table) << ReadBytes(m_path).left(300).toStdString();
    EXPECT_EQ(*table, c.want);
  }
  SetLogFile(QString());
  SetLogToStderr(true);

  // The receive thread's call (refresh false) finds the good names and makes no request:
  // no snapshot host is set, and the file keeps its bytes.
  const QByteArray bytes = good + "300001," + QByteArray(kMaxCodeNameLineBytes + 100, 'x') + "\r\n" + last;
  WriteBytes(m_path, bytes);
  QuoteBook store(SnapshotConfig{}, m_dir.path());
  store.RefreshQuoteBook(false);
  EXPECT_EQ(store.Copy(), goodTable);
  EXPECT_EQ(ReadBytes(m_path), bytes);
}

// ---- two processes at once ------------------------------------------------------------

TEST_F(CacheFileTest, TwoProcessesRewritingAtOnceNeverLeaveAPartialFile) {
  StartQuotes();
  WriteBytes(m_path, m_saved);
  const std::string settings = WriteCliSettings();
  std::optional<std::size_t> entries;  // every complete table holds the same codes
  int reads = 0;
  auto check = [&] {
    const QByteArray bytes = ReadBytes(m_path);
    const std::optional<QuoteBookCopy> table = WholeTable(bytes);
    ASSERT_TRUE(table) << "partial or interleaved file after " << reads << " reads, " << bytes.size() << " bytes";
    ++reads;
    if (table->size() == 2) return;  // the saved table, before the first rewrite
    if (!entries) entries = table->size();
    ASSERT_EQ(table->size(), *entries);
    ASSERT_EQ(table->at(QStringLiteral("600000")), QStringLiteral("保存的乙"));
  };
  for (int round = 0; round < 12; ++round) {
    const std::string out = m_dir.filePath(QStringLiteral("cli-%1").arg(round)).toStdString();
    ChildProcess a = StartCli(settings, out + "a", false);
    ChildProcess b = StartCli(settings, out + "b", false);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((a.Running() || b.Running()) && std::chrono::steady_clock::now() < deadline) {
      check();
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(a.Wait(1s), 0) << testsupport::ReadFile(out + "a.err");
    EXPECT_EQ(b.Wait(1s), 0) << testsupport::ReadFile(out + "b.err");
    check();
    for (const char* s : {"a", "a.err", "b", "b.err"}) std::remove((out + s).c_str());
  }
  ASSERT_TRUE(entries) << "no process ever rewrote the file";
  EXPECT_GT(*entries, 2500u);
  EXPECT_GT(reads, 24);
  EXPECT_EQ(Leftovers(m_dir.path()), QStringList());
}

}  // namespace
