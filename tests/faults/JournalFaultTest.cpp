// SPDX-License-Identifier: GPL-3.0-or-later
// The journal under faults: the window killed while it writes, a disk that fills up under the
// live window, a folder that cannot be made. As root the test process first moves into a
// mount namespace of its own, so that it can mount a small tmpfs that touches nothing
// outside; the cases that need it are skipped elsewhere.
#include "FaultSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "journal/Journal.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "support/StandInSettings.h"

using namespace faults;
using apptest::WaitUntil;

namespace {

std::string g_noMounts;  // why no tmpfs can be mounted; empty when it can

void PrivateMounts() {
  if (::geteuid() != 0) {
    g_noMounts = "needs root";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    g_noMounts = std::string("unshare: ") + std::strerror(errno);
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_noMounts = "mounts could not be made private";
  }
}

struct Rows {
  std::int64_t count = 0;
  std::int64_t lastAtMs = 0;
};

// What the journal holds, through its own reader; a count of -1 when it cannot be read.
Rows ReadRows(const QString& path) {
  Rows rows;
  auto reader = journal::JournalReader::Open(path, nullptr);
  if (!reader) return {-1, 0};
  for (const QString& day : reader->Days()) {
    reader->ReadDay(day, 0, [&](const journal::StoredFrame& f) {
      ++rows.count;
      rows.lastAtMs = std::max(rows.lastAtMs, f.atMs);
      return true;
    }, nullptr);
  }
  return rows;
}

std::string IntegrityCheck(const QString& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

std::int64_t Now() { return QDateTime::currentMSecsSinceEpoch(); }

class JournalFaultTest : public LiveWindowFixture {
 protected:
  void SetUp() override {
    LiveWindowFixture::SetUp();
    m_oldData = qgetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    LiveWindowFixture::TearDown();
    qputenv("XDG_DATA_HOME", m_oldData);
    if (!m_mounted.empty()) ::umount2(m_mounted.c_str(), MNT_DETACH);
  }
  // The window's journal goes to <data>/vennor/journal.sqlite.
  void SetDataFolder(const std::string& data) { qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data)); }
  bool MountSmallTmpfs(const std::string& at, const char* options) {
    QDir().mkpath(QString::fromStdString(at));
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
    m_mounted = at;
    return true;
  }

  // The window as a process of its own on this test's feed, with the journal in the test's
  // folders. Its log lines go to window.err.
  testsupport::ChildProcess StartWindowProcess() {
    const std::string settings = Path("vennor.ini");
    testsupport::WriteBytes(QString::fromStdString(settings),
                            testsupport::SettingsText(testsupport::FeedStandInSettings(m_address)));
    return testsupport::ChildProcess(testsupport::ToolPath("vennor"), {}, Path("window.out"), Path("window.err"),
                                     {"VENNOR_CONFIG=" + settings, "VENNOR_AUTO_LOGIN=1", "QT_QPA_PLATFORM=offscreen",
                                      "XDG_DATA_HOME=" + Path("data"), "XDG_STATE_HOME=" + Path("state")});
  }

  QByteArray m_oldData;
  std::string m_mounted;
};

// The window is killed (SIGKILL) while frames pour in and the journal writes them: the file
// stays readable and whole, every row that was committed before the kill is there, and the
// writer commits as it goes (rows from the last moments before the kill), so the kill costs
// at most the last round of writes. A new writer takes the file up again as it is.
TEST_F(JournalFaultTest, AKillWhileWritingLeavesAWholeReadableJournal) {
  StartFeed({"--frames-per-second", "400", "--notice-interval-ms", "50"});
  const std::string settings = Path("vennor.ini");
  ASSERT_NO_FATAL_FAILURE(testsupport::WriteBytes(QString::fromStdString(settings),
                                                  testsupport::SettingsText(testsupport::FeedStandInSettings(m_address))));
  const QString journalPath = QString::fromStdString(Path("data/vennor/journal.sqlite"));
  testsupport::ChildProcess window(testsupport::ToolPath("vennor"), {}, Path("window.out"), Path("window.err"),
                                   {"VENNOR_CONFIG=" + settings, "VENNOR_AUTO_LOGIN=1", "QT_QPA_PLATFORM=offscreen",
                                    "XDG_DATA_HOME=" + Path("data"), "XDG_STATE_HOME=" + Path("state")});
  // Running, writing, and current: a row from the last half second is in the file.
  Rows seen;
  ASSERT_TRUE(WaitUntil([&] {
    seen = ReadRows(journalPath);
    return seen.count >= 300 && seen.lastAtMs >= Now() - 500;
  }, 60s)) << "rows " << seen.count << "\n" << testsupport::ReadFile(Path("window.err"));
  window.Signal(SIGKILL);
  EXPECT_EQ(window.Wait(10s), 128 + SIGKILL);

  EXPECT_EQ(IntegrityCheck(journalPath), "ok");
  const Rows after = ReadRows(journalPath);
  EXPECT_GE(after.count, seen.count);
  EXPECT_GE(after.lastAtMs, seen.lastAtMs);

  JournalOptions o;
  o.path = journalPath;
  Journal again(o);
  again.Start();
  ASSERT_TRUE(WaitUntil([&] { return again.Status().state != JournalState::Starting; }, 30s));
  EXPECT_EQ(again.Status().state, JournalState::Writing);
  again.Stop();
  EXPECT_TRUE(QDir(QString::fromStdString(Path("data/vennor"))).entryList({QStringLiteral("*.aside-*")}).isEmpty());
}

std::int64_t DiskBytes(const QString& path) {
  std::int64_t bytes = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) bytes += QFileInfo(path + QLatin1String(suffix)).size();
  return bytes;
}

// A flood of changing lists against a journal bounded to 1 MiB: the files never grow past the
// bound, recording pauses with one log line and the strip says so, and the lists go on.
TEST_F(JournalFaultTest, AFloodPastTheBoundPausesRecordingAndTheStripSaysSo) {
  m_extraSettings[QString::fromLatin1(kJournalMaxMiB)] = QStringLiteral("1");
  SetDataFolder(Path("data"));
  const QString journalPath = QString::fromStdString(Path("data/vennor/journal.sqlite"));
  StartFeed({"--frames-per-second", "2000"});
  OpenWindow();
  Login();
  std::int64_t most = 0;
  const QString expected = QStringLiteral("记录已暂停: 日志已达上限");
  ASSERT_TRUE(WaitUntil([&] {
    most = std::max(most, DiskBytes(journalPath));
    m_dlg->Strip().Refresh();
    return m_dlg->Strip().View().text.contains(expected);
  }, 60s)) << m_dlg->Strip().View().text.toStdString() << " " << most;
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  ASSERT_TRUE(m_dlg->SessionPart().JournalStatusNow().has_value());
  EXPECT_EQ(m_dlg->SessionPart().JournalStatusNow()->state, JournalState::Paused);
  EXPECT_GT(m_dlg->SessionPart().JournalStatusNow()->written, 0u);
  // The flood goes on; the files stay as they are.
  const WindowView before = View();
  EXPECT_TRUE(WaitUntil([&] {
    most = std::max(most, DiskBytes(journalPath));
    return View().lists != before.lists;
  }, 30s));
  std::this_thread::sleep_for(500ms);
  most = std::max(most, DiskBytes(journalPath));
  EXPECT_LE(most, 1 << 20);
  EXPECT_GT(ReadRows(journalPath).count, 0);
  EXPECT_LT(Close(), kCloseBound);
  EXPECT_LE(DiskBytes(journalPath), 1 << 20);
}

int LinesWith(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// SIGTERM while 100 list frames a second pour in: the window closes as by its close box, so
// every list frame it received is in the journal. "Received" is exact here: the first code of
// every frame starts with a letter, so the receiver writes its 16-letter diagnostic to
// standard output for each frame it takes whole from the socket, just before it stores and
// records it. The frames carry their sequence numbers (1, 2, ...) in the first record's change.
TEST_F(JournalFaultTest, ASigtermKeepsEveryReceivedFrameInTheJournal) {
  StartFeed({"--frames-per-second", "100", "--notice-interval-ms", "0", "--stamp", Path("stamps.txt"),
             "--letter-code", "--fault-every", "1"});
  testsupport::ChildProcess window = StartWindowProcess();
  const std::string out = Path("window.out");
  ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadFile(out).size() >= 16 * 300; }, 60s))
      << testsupport::ReadFile(Path("window.err"));
  window.Signal(SIGTERM);
  EXPECT_EQ(window.Wait(10s), 0) << "the exit code of a close by the close box";

  // The renderer writes its own diagnostic (13 letters 'd' and an 'a') for such rows in
  // between; each diagnostic is one whole write.
  const std::string diagnostics = testsupport::ReadFile(out);
  const std::string receiverText(16, 'd');
  const std::string rendererText = std::string(13, 'd') + 'a';
  std::size_t received = 0;
  for (std::size_t at = 0; at < diagnostics.size();) {
    if (diagnostics.compare(at, rendererText.size(), rendererText) == 0) {
      at += rendererText.size();
    } else {
      ASSERT_EQ(diagnostics.compare(at, receiverText.size(), receiverText), 0) << "at " << at;
      at += receiverText.size();
      ++received;
    }
  }
  std::vector<int> sequence;
  auto reader = journal::JournalReader::Open(QString::fromStdString(Path("data/vennor/journal.sqlite")), nullptr);
  ASSERT_TRUE(reader);
  for (const QString& day : reader->Days())
    reader->ReadDay(day, 0, [&](const journal::StoredFrame& f) {
      if (f.kind == kListFrameKind)
        sequence.push_back(static_cast<int>(PickRecord::Decode(reinterpret_cast<const std::uint8_t*>(f.payload.constData())).changePct));
      return true;
    }, nullptr);
  EXPECT_EQ(sequence.size(), received);
  for (std::size_t i = 0; i < sequence.size(); ++i) ASSERT_EQ(sequence[i], static_cast<int>(i + 1)) << "row " << i;

  const std::string log = testsupport::ReadFile(Path("window.err"));
  EXPECT_EQ(LinesWith(log, "SIGTERM"), 1) << log;
  EXPECT_EQ(LinesWith(log, "app: SIGTERM: the window closes as by its close box"), 1) << log;
}

// A second SIGTERM while the close is slow (another process holds the journal locked, so the
// last write waits for it) ends the window at once.
TEST_F(JournalFaultTest, ASecondSigtermDuringASlowCloseEndsAtOnce) {
  StartFeed({"--frames-per-second", "100", "--notice-interval-ms", "0"});
  testsupport::ChildProcess window = StartWindowProcess();
  const QString journalPath = QString::fromStdString(Path("data/vennor/journal.sqlite"));
  ASSERT_TRUE(WaitUntil([&] { return ReadRows(journalPath).count >= 50; }, 60s)) << testsupport::ReadFile(Path("window.err"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(journalPath).constData(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);

  window.Signal(SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return LinesWith(testsupport::ReadFile(Path("window.err")), "SIGTERM:") == 1; }, 10s));
  // A close that ran to its end would give 0.
  window.Signal(SIGTERM);
  EXPECT_EQ(window.Wait(10s), 128 + SIGTERM) << testsupport::ReadFile(Path("window.err"));
  EXPECT_EQ(LinesWith(testsupport::ReadFile(Path("window.err")), "second stop signal"), 1);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The journal's disk fills up, or its folder cannot be made, under the live window: the strip
// says the journal has stopped and why, and the lists go on. Once the disk has room again (the
// tmpfs remounted bigger) or the folder can be made (the file in its place removed), the next
// try writes: the strip's warning goes and frames that came after it are in the journal.
struct StopCase {
  const char* name;
  bool needsMount;
  const char* problem;
};

class JournalStopTest : public JournalFaultTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(JournalStopTest, TheStripSaysSoTheListsGoOnAndItComesBack) {
  const StopCase& c = GetParam();
  std::string data;
  if (c.needsMount) {
    if (!g_noMounts.empty()) GTEST_SKIP() << "no tmpfs: " << g_noMounts;
    data = Path("small");
    ASSERT_TRUE(MountSmallTmpfs(data, "size=96k,mode=0700")) << std::strerror(errno);
  } else {
    data = Path("a-file");
    QFile f(QString::fromStdString(data));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // a file where the folder should be
  }
  SetDataFolder(data);
  m_extraSettings[QString::fromLatin1(kJournalRetrySeconds)] = QStringLiteral("1");
  StartFeed({"--list-interval-ms", "50"});
  OpenWindow();
  Login();
  const QString expected = QStringLiteral("记录已停止: ") + QString::fromUtf8(c.problem);
  ASSERT_TRUE(WaitUntil([&] {
    m_dlg->Strip().Refresh();
    return m_dlg->Strip().View().text.contains(expected);
  }, 60s)) << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  ASSERT_TRUE(m_dlg->SessionPart().JournalStatusNow().has_value());
  EXPECT_EQ(m_dlg->SessionPart().JournalStatusNow()->state, JournalState::Stopped);
  // Still drawing: the lists change as new frames come.
  const WindowView before = View();
  EXPECT_TRUE(WaitUntil([&] { return View().lists != before.lists; }, 30s));

  if (c.needsMount)
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", MS_REMOUNT, "size=8m,mode=0700"), 0) << std::strerror(errno);
  else
    ASSERT_TRUE(QFile::remove(QString::fromStdString(data)));
  const std::int64_t mended = Now();
  EXPECT_TRUE(WaitUntil([&] {
    m_dlg->Strip().Refresh();
    return !m_dlg->Strip().View().text.contains(QStringLiteral("记录已停止"));
  }, 60s)) << m_dlg->Strip().View().text.toStdString();
  EXPECT_EQ(m_dlg->SessionPart().JournalStatusNow()->state, JournalState::Writing);
  const QString journalPath = QString::fromStdString(data + "/vennor/journal.sqlite");
  Rows rows;
  EXPECT_TRUE(WaitUntil([&] { return (rows = ReadRows(journalPath)).lastAtMs > mended; }, 60s)) << rows.count;
  EXPECT_LT(Close(), kCloseBound);
  EXPECT_GT(ReadRows(journalPath).lastAtMs, mended);
}

INSTANTIATE_TEST_SUITE_P(Faults, JournalStopTest,
                         ::testing::Values(StopCase{"full_disk", true, "磁盘已满"},
                                           StopCase{"folder_cannot_be_made", false, "文件夹不可写"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  PrivateMounts();  // before any thread exists
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
