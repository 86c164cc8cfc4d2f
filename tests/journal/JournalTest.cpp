// SPDX-License-Identifier: GPL-3.0-or-later
// The journal writer and reader on real SQLite files in a temporary folder.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "exchange/BeijingTime.h"
#include "feed/Wire.h"
#include "journal/CraftedJournals.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "journal/ReplayPace.h"
#include "platform/Log.h"
#include "settings/Settings.h"
#include "support/Files.h"
#include "support/PickRecords.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using testsupport::WriteBytes;

// `count` records whose codes are `first`, `first`+1, ... and whose price is `price`.
QByteArray Records(int first, int count, float price = 10.5f) {
  std::vector<PickRecord> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(testsupport::PickRecordOf(std::to_string(600000 + first + i)));
    records.back().price = price;
  }
  const std::vector<std::uint8_t> bytes = testsupport::RecordBytes(records);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void RecordList(Journal& j, std::int64_t atMs, int listId, const QByteArray& records) {
  j.RecordList(atMs, listId, reinterpret_cast<const std::uint8_t*>(records.constData()),
               static_cast<int>(records.size() / PickRecord::kSize));
}

std::vector<journal::StoredFrame> ReadDay(const QString& path, const QString& day, QString* error = nullptr) {
  std::vector<journal::StoredFrame> frames;
  QString why;
  auto reader = journal::JournalReader::Open(path, &why);
  if (error) *error = why;
  if (!reader) return frames;
  reader->ReadDay(day, 0, [&](const journal::StoredFrame& f) {
    frames.push_back(f);
    return true;
  }, &why);
  return frames;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::int64_t Now() { return QDateTime::currentMSecsSinceEpoch(); }

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  JournalOptions Options(const QString& name = QStringLiteral("journal.sqlite")) const {
    JournalOptions o;
    o.path = m_dir.filePath(name);
    o.flushEvery = 20ms;
    o.idleLook = 20ms;
    o.lockRetry = 50ms;
    return o;
  }
  QTemporaryDir m_dir;
  // A journal with one of today's frames (at `t`) and `rows` frames of the day `daysAgo`
  // days before, put in as an earlier run would have left them; returns that day.
  static std::string WithOldDay(const JournalOptions& o, std::int64_t t, int daysAgo, int rows, int payloadBytes) {
    {
      Journal j(o);
      j.Start();
      RecordList(j, t, 1000, Records(1, 4));
      j.Stop();
    }
    const std::string old = journal::DayOf(t - daysAgo * 24LL * 3600 * 1000).toStdString();
    crafted::Exec(o.path, "BEGIN; INSERT INTO frame(day, at_ms, kind, list_id, payload)"
                          " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(rows) + ") SELECT '" + old + "', i, 1000, 1000, zeroblob(" +
                              std::to_string(payloadBytes) + ") FROM n; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    return old;
  }
};

// Lists whose records changed, every notice (lone surrogates and all), in receive order; a
// list that came again unchanged is left out.
TEST_F(JournalTest, KeepsChangedListsAndEveryNoticeInOrder) {
  const std::int64_t t = Now();
  const QString odd = QStringLiteral("盘中快讯 ") + QChar(0xD800) + QStringLiteral(" end");
  {
    Journal j(Options());
    j.Start();
    RecordList(j, t, 1000, Records(1, 6));
    RecordList(j, t + 1, 1004, Records(100, 20));
    RecordList(j, t + 2, 1000, Records(1, 6));          // unchanged: left out
    j.RecordNotice(t + 3, odd);
    RecordList(j, t + 4, 1000, Records(1, 6, 11.0f));  // a value changed
    j.RecordNotice(t + 5, QString());
    j.Stop();
    EXPECT_EQ(j.Status().state, JournalState::Writing);
    EXPECT_EQ(j.Status().written, 5u);
    EXPECT_EQ(j.Status().dropped, 0u);
  }
  const auto frames = ReadDay(Options().path, journal::DayOf(t));
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].listId, 1000);
  EXPECT_EQ(frames[0].payload, Records(1, 6));
  EXPECT_EQ(frames[1].listId, 1004);
  EXPECT_EQ(frames[1].RecordCount(), 20);
  EXPECT_EQ(frames[2].kind, kNoticeFrameKind);
  EXPECT_EQ(frames[2].NoticeText(), odd);
  EXPECT_EQ(frames[2].atMs, t + 3);
  EXPECT_EQ(frames[3].payload, Records(1, 6, 11.0f));
  EXPECT_EQ(frames[4].NoticeText(), QString());
}

// The journal, its companions and its lock are the user's alone (0600) while a window writes,
// whatever the umask: made so when new, tightened when an earlier run left them looser.
TEST_F(JournalTest, ItsFilesAreOwnerOnlyWhateverTheUmask) {
  struct Case {
    const char* name;
    mode_t umask;
    bool looseFromBefore;  // a journal and a lock of mode 0644 are there already
  };
  const Case cases[] = {{"new, umask 000", 0, false}, {"new, umask 022", 022, false}, {"0644 from before, umask 022", 022, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalOptions o = Options(QStringLiteral("journal%1.sqlite").arg(&c - cases));
    const std::int64_t t = Now();
    if (c.looseFromBefore) {
      {
        Journal j(o);
        j.Start();
        RecordList(j, t, 1000, Records(1, 4));
        j.Stop();
      }
      for (const QString& f : {o.path, o.path + QStringLiteral(".lock")}) ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
    }
    const mode_t before = ::umask(c.umask);
    Journal j(o);
    j.Start();
    RecordList(j, t + 1, 1001, Records(1, 5));
    const bool written = WaitFor([&] { return j.Status().written >= 1; });
    ::umask(before);
    ASSERT_TRUE(written);
    for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(o.path + QLatin1String(suffix)).constData(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix;
    }
    j.Stop();
  }
}

// The session's entries come back as they were given, a pass that repeats the last one is
// left out, and after an event that opens a span (here the feed's return) the lists and the
// status bar are written again whatever they repeat; the frames' readers see the frames alone.
TEST_F(JournalTest, SessionEntriesComeBackAndRepeatsAreLeftOutWithinASpan) {
  using journal::SessionEvent;
  const std::int64_t t = Now();
  journal::PassEntry pass;
  pass.labels[0] = QStringLiteral("3050.12|0.50%");
  pass.labels[8] = QStringLiteral("12");
  pass.indexChange = {0.5f, -1.25f, 0.0f, 3.0f};
  journal::PassEntry stale = pass;
  stale.staleSources = 4;
  journal::AlertEntry alert;
  alert.rule = QStringLiteral("watched");
  alert.code = QStringLiteral("600000");
  alert.name = QStringLiteral("浦发银行");
  alert.listId = 1000;
  alert.listTitle = QStringLiteral("趋势累计300选股");
  alert.rank = 3;
  alert.price = QStringLiteral("10.50");
  alert.change = QStringLiteral("1.20%");
  alert.summary = QStringLiteral("600000 浦发银行 进入 趋势累计300选股");
  alert.body = QString(3000, QChar(u'涨'));  // 9000 bytes of UTF-8: cut at a character
  {
    Journal j(Options());
    j.Start();
    j.RecordEvent({t, SessionEvent::Login, QStringLiteral("127.0.0.1")});
    RecordList(j, t + 1, 1000, Records(1, 2));
    j.RecordPass({t + 2, pass.labels, pass.indexChange, 0});
    j.RecordPass({t + 3, pass.labels, pass.indexChange, 0});  // the same: left out
    j.RecordPass({t + 4, stale.labels, stale.indexChange, 4});
    RecordList(j, t + 5, 1000, Records(1, 2));                // the same: left out
    j.RecordEvent({t + 6, SessionEvent::OutageStart, QStringLiteral("连接中断")});
    j.RecordEvent({t + 7, SessionEvent::OutageEnd, QString()});
    RecordList(j, t + 8, 1000, Records(1, 2));                // a new span: written
    j.RecordPass({t + 9, stale.labels, stale.indexChange, 4});
    alert.atMs = t + 10;
    j.RecordAlert(alert);
    j.RecordEvent({t + 11, SessionEvent::WindowClosed, QString()});
    j.Stop();
    EXPECT_EQ(j.Status().written, 10u);
  }
  QString error;
  auto reader = journal::JournalReader::Open(Options().path, &error);
  ASSERT_TRUE(reader) << error.toStdString();
  std::vector<journal::StoredFrame> rows;
  ASSERT_TRUE(reader->ReadEntriesAfter(journal::DayOf(t), 0, 100, 0, &rows, &error)) << error.toStdString();
  std::vector<std::pair<std::int64_t, int>> got;
  for (const auto& r : rows) got.emplace_back(r.atMs - t, r.kind);
  const std::vector<std::pair<std::int64_t, int>> want = {
      {0, journal::kEventKind}, {1, kListFrameKind},         {2, journal::kPassKind},  {4, journal::kPassKind},
      {6, journal::kEventKind}, {7, journal::kEventKind},    {8, kListFrameKind},      {9, journal::kPassKind},
      {10, journal::kAlertKind}, {11, journal::kEventKind}};
  EXPECT_EQ(got, want);
  ASSERT_EQ(rows.size(), want.size());
  journal::EventEntry event;
  ASSERT_TRUE(journal::DecodeEvent(rows[4], &event));
  EXPECT_EQ(event.event, SessionEvent::OutageStart);
  EXPECT_EQ(event.detail, QStringLiteral("连接中断"));
  journal::PassEntry back;
  ASSERT_TRUE(journal::DecodePass(rows[3], &back));
  EXPECT_EQ(back.labels, stale.labels);
  EXPECT_EQ(back.indexChange, stale.indexChange);
  EXPECT_EQ(back.staleSources, 4u);
  journal::AlertEntry alertBack;
  ASSERT_TRUE(journal::DecodeAlert(rows[8], &alertBack));
  EXPECT_EQ(alertBack.summary, alert.summary);
  EXPECT_EQ(alertBack.listId, 1000);
  EXPECT_EQ(alertBack.rank, 3);
  EXPECT_EQ(alertBack.body, QString(journal::kMaxFieldBytes / 3, QChar(u'涨')));
  EXPECT_FALSE(journal::DecodePass(rows[8], &back)) << "an alert is no pass";
  EXPECT_EQ(ReadDay(Options().path, journal::DayOf(t)).size(), 2u);
}

// Days older than JournalDays go when the writer starts; the rest stay.
TEST_F(JournalTest, DaysOlderThanTheSettingAreRemovedAtStart) {
  const std::int64_t day = 24LL * 3600 * 1000;
  const std::int64_t t = Now();
  {
    Journal j(Options());
    j.Start();
    RecordList(j, t - 20 * day, 1000, Records(1, 4));
    RecordList(j, t - 3 * day, 1000, Records(2, 4));
    RecordList(j, t, 1000, Records(3, 4));
    j.Stop();
  }
  JournalOptions keep = Options();
  keep.keepDays = 10;
  {
    Journal j(keep);
    j.Start();
    j.Stop();
  }
  auto reader = journal::JournalReader::Open(keep.path, nullptr);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Days(), (std::vector<QString>{journal::DayOf(t - 3 * day), journal::DayOf(t)}));
  reader.reset();
  keep.keepDays = 1;  // today only
  {
    Journal j(keep);
    j.Start();
    j.Stop();
  }
  reader = journal::JournalReader::Open(keep.path, nullptr);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Days(), std::vector<QString>{journal::DayOf(t)});
}

// Old days already hold most of a 1 MiB bound: a flood of changing lists fills what is left
// and pauses with "日志已达上限", and at no moment do the files take more than the bound.
TEST_F(JournalTest, AFloodAgainstTheWholeBoundStaysUnderIt) {
  JournalOptions o = Options();
  o.maxBytes = 1 << 20;
  o.keepDays = 3650;
  const std::int64_t t = Now();
  WithOldDay(o, t, 5, 300, 1400);
  auto diskBytes = [&] {
    std::int64_t bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) bytes += QFileInfo(o.path + QLatin1String(suffix)).size();
    return bytes;
  };
  std::int64_t most = diskBytes();
  Journal j(o);
  j.Start();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
  float price = 1;
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < 50; ++i) RecordList(j, t + 1, 1000 + i % 5, Records(1, 20, price += 1));
    most = std::max(most, diskBytes());
    return j.Status().state == JournalState::Paused;
  })) << most;
  EXPECT_EQ(j.Status().problem, QStringLiteral("日志已达上限"));
  EXPECT_GT(j.Status().written, 0u);
  j.Stop();
  most = std::max(most, diskBytes());
  EXPECT_LE(most, o.maxBytes);
  // Most of the room was used: the bound is not reached long before it.
  EXPECT_GT(most, o.maxBytes / 2);
}

// One day's frames take at most half of the bound in the file, counted in the pages they
// take there (rows of 1,400 bytes leave a third of each page empty): a day fills its half
// and pauses; a second run on the same day finds the half taken and writes nothing.
TEST_F(JournalTest, ADaysFramesTakeAtMostHalfTheBoundOnDisk) {
  JournalOptions o = Options();
  o.maxBytes = 8 << 20;
  o.keepDays = 3650;
  // The bytes of the pages in use, once the log is in the file.
  auto usedBytes = [](const QString& path) {
    std::int64_t pages = -1, free = -1, size = -1;
    crafted::Exec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      for (auto [sql, out] : {std::pair{"PRAGMA page_count", &pages}, {"PRAGMA freelist_count", &free}, {"PRAGMA page_size", &size}}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) *out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
      }
    }
    sqlite3_close(db);
    return (pages - free) * size;
  };
  const QString empty = m_dir.filePath(QStringLiteral("empty.sqlite"));
  {
    JournalOptions e = o;
    e.path = empty;
    Journal j(e);
    j.Start();
    ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
    j.Stop();
  }
  const std::int64_t schemaBytes = usedBytes(empty);
  ASSERT_GT(schemaBytes, 0);

  const std::int64_t t = Now();
  float price = 1;
  // Frames come 50 at a time, each lot once the last is written, until the day is full.
  auto flood = [&](Journal& j) {
    std::uint64_t due = j.Status().written;
    return WaitFor([&] {
      if (j.Status().state == JournalState::Paused) return true;
      if (j.Status().written < due) return false;
      for (int i = 0; i < 50; ++i) RecordList(j, t + 1, 1000 + i % 5, Records(1, 20, price += 1));
      due += 50;
      return false;
    }, 120s);
  };
  std::uint64_t firstRun = 0;
  {
    Journal j(o);
    j.Start();
    ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
    ASSERT_TRUE(flood(j)) << j.Status().written;
    EXPECT_EQ(j.Status().problem, QStringLiteral("日志已达上限"));
    firstRun = j.Status().written;
    j.Stop();
  }
  const std::int64_t day = usedBytes(o.path) - schemaBytes;
  EXPECT_LE(day, o.DayMaxBytes()) << firstRun << " frames";
  // The day's bound, not the whole one, was reached, and near its end.
  EXPECT_GT(day, o.DayMaxBytes() * 9 / 10) << firstRun << " frames";

  {
    Journal j(o);
    j.Start();
    ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
    ASSERT_TRUE(flood(j)) << j.Status().written;
    EXPECT_LE(j.Status().written, 1u);
    j.Stop();
  }
  EXPECT_LE(usedBytes(o.path) - schemaBytes, o.DayMaxBytes());
}

// A big old day (a million rows) is being removed when the window closes: the close waits
// for one small step at most, what is left of the day stays for the next start, and today's
// frames are all written.
TEST_F(JournalTest, ACloseDuringTheRemovalOfABigOldDayIsQuick) {
  const JournalOptions o = Options();
  const std::int64_t t = Now();
  const std::string old = WithOldDay(o, t, 40, 1000000, 70);
  auto oldRows = [&] {
    std::int64_t rows = -1;
    auto reader = journal::JournalReader::Open(o.path, nullptr);
    if (reader) {
      rows = 0;
      reader->ReadDay(QString::fromStdString(old), 0, [&](const journal::StoredFrame&) { return ++rows, true; }, nullptr);
    }
    return rows;
  };
  Journal j(o);
  j.Start();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
  std::this_thread::sleep_for(200ms);  // a few rounds of the removal
  RecordList(j, t + 1, 1000, Records(2, 4));
  const auto closing = std::chrono::steady_clock::now();
  j.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  EXPECT_EQ(j.Status().written, 1u);
  const std::int64_t left = oldRows();
  EXPECT_GT(left, 0) << "the removal ended before the close: the day is too small to show anything";
  EXPECT_LT(left, 1000000);
  EXPECT_EQ(ReadDay(o.path, journal::DayOf(t)).size(), 2u);
}

// The writer's memory stays small however much it has written: it keeps no more of the file
// in memory than the pages it appends to (SQLite's own count of its heap).
TEST_F(JournalTest, WritingMegabytesKeepsTheWriterSmall) {
  const sqlite3_int64 before = sqlite3_memory_used();
  Journal j(Options());
  j.Start();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
  const std::int64_t t = Now();
  sqlite3_int64 most = 0;
  float price = 1;
  for (int round = 0; round < 40; ++round) {  // 4,000 frames of 20 records: 5.6 MB
    for (int i = 0; i < 100; ++i) RecordList(j, t + round, 1000 + i % 5, Records(1, 20, price += 1));
    const std::uint64_t due = static_cast<std::uint64_t>(round + 1) * 100;
    ASSERT_TRUE(WaitFor([&] { return j.Status().written >= due; })) << j.Status().written;
    most = std::max(most, sqlite3_memory_used() - before);
  }
  j.Stop();
  EXPECT_EQ(j.Status().dropped, 0u);
  EXPECT_LT(most, 1 << 20) << most;
}

// A full queue drops and counts; the receive side never waits for the writer.
TEST_F(JournalTest, AFullQueueDropsAndCounts) {
  JournalOptions o = Options();
  o.queueLimit = 4;
  o.flushEvery = o.idleLook = 60s;  // nothing is written until Stop
  Journal j(o);
  j.Start();
  const std::int64_t t = Now();
  for (int i = 0; i < 10; ++i) RecordList(j, t + i, 1000, Records(i, 4));
  EXPECT_EQ(j.Status().dropped, 6u);
  j.Stop();
  EXPECT_EQ(j.Status().written, 4u);
  EXPECT_EQ(ReadDay(o.path, journal::DayOf(t)).size(), 4u);
}

// What lies at the journal's place: a newer journal is left byte for byte and nothing is
// written; a file that is not a journal (garbage, another program's database, a damaged
// journal) is moved aside whole and a new journal started.
struct PlaceCase {
  const char* name;
  std::function<void(const QString& path)> make;
  bool movedAside;
};

void Exec(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class JournalPlaceTest : public JournalTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(JournalPlaceTest, IsKeptOrMovedAside) {
  const JournalOptions o = Options();
  GetParam().make(o.path);
  const std::string beforeBytes = testsupport::ReadFile(o.path.toStdString());
  const std::int64_t t = Now();
  JournalStatus status;
  {
    Journal j(o);
    j.Start();
    WaitFor([&] { return j.Status().state != JournalState::Starting; });
    RecordList(j, t, 1001, Records(7, 5));
    j.Stop();
    status = j.Status();
  }
  const QStringList aside = QDir(m_dir.path()).entryList({QStringLiteral("journal.sqlite.aside-*")}, QDir::Files);
  if (GetParam().movedAside) {
    EXPECT_EQ(status.state, JournalState::Writing);
    ASSERT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
    EXPECT_EQ(testsupport::ReadFile(m_dir.filePath(aside[0]).toStdString()), beforeBytes);
    EXPECT_EQ(ReadDay(o.path, journal::DayOf(t)).size(), 1u);
  } else {
    EXPECT_EQ(status.state, JournalState::Newer);
    EXPECT_TRUE(aside.isEmpty());
    EXPECT_EQ(testsupport::ReadFile(o.path.toStdString()), beforeBytes);
    QString error;
    EXPECT_FALSE(journal::JournalReader::Open(o.path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, JournalPlaceTest,
    ::testing::Values(
        PlaceCase{"garbage", [](const QString& p) { WriteBytes(p, QByteArray(5000, 'x')); }, true},
        PlaceCase{"foreign_database",
                  [](const QString& p) { Exec(p, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine');"); }, true},
        PlaceCase{"damaged_journal",
                  [](const QString& p) {
                    Exec(p, ("PRAGMA application_id=" + std::to_string(journal::kApplicationId) +
                             "; PRAGMA user_version=1; CREATE TABLE other(x);").c_str());
                  },
                  true},
        PlaceCase{"truncated_header",
                  [](const QString& p) {
                    Exec(p, "CREATE TABLE t(x); INSERT INTO t VALUES(randomblob(20000));");
                    QFile f(p);
                    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                    f.seek(0);
                    f.write(QByteArray(100, '\xff'));  // the header and the start of page 1
                  },
                  true},
        PlaceCase{"newer_schema",
                  [](const QString& p) {
                    Exec(p, ("PRAGMA application_id=" + std::to_string(journal::kApplicationId) +
                             "; PRAGMA user_version=" + std::to_string(journal::kSchemaVersion + 1) +
                             "; CREATE TABLE frame2(x);").c_str());
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Hand-made files (crafted::kCases) against the writer as the window starts it: a schema that
// is not exactly ours (a view in the table's place, triggers) is moved aside and a new journal
// started; our schema with odd rows is written on; a locked journal is left byte for byte with
// "文件被占用", one in a read-only folder is left as it is; a FIFO at the file's or a
// companion's place is never opened.
TEST_F(JournalTest, CraftedFilesAreMovedAsideKeptOrSkipped) {
  using crafted::Window;
  crafted::ForEachMadeCase([&](const crafted::Case& c, crafted::Made& made, QTemporaryDir&) {
    JournalOptions o = Options();
    o.path = made.path;
    o.keepDays = 3650;
    const QString folder = QFileInfo(o.path).absolutePath();
    const std::string before = c.window == Window::Skipped ? std::string() : testsupport::ReadFile(o.path.toStdString());
    const std::int64_t t = Now();
    const auto started = std::chrono::steady_clock::now();
    JournalStatus status;
    {
      Journal j(o);
      j.Start();
      ASSERT_TRUE(WaitFor([&] { return j.Status().state != JournalState::Starting; }));
      RecordList(j, t, 1001, Records(7, 5));
      j.Stop();
      status = j.Status();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const QStringList aside = QDir(folder).entryList({QStringLiteral("journal.sqlite.aside-*")}, QDir::Files);
    switch (c.window) {
      case Window::MovedAside:
        EXPECT_EQ(status.state, JournalState::Writing);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(testsupport::ReadFile(QDir(folder).filePath(aside[0]).toStdString()), before);
        EXPECT_EQ(ReadDay(o.path, journal::DayOf(t)).size(), 1u);
        break;
      case Window::WrittenOn:
        EXPECT_EQ(status.state, JournalState::Writing) << status.problem.toStdString();
        EXPECT_TRUE(aside.isEmpty());
        EXPECT_EQ(ReadDay(o.path, journal::DayOf(t)).size(), 1u);
        break;
      case Window::LeftBusy:
      case Window::LeftReadOnly:
        EXPECT_EQ(status.state, JournalState::Stopped);
        if (c.window == Window::LeftBusy)
          EXPECT_EQ(status.problem, QStringLiteral("文件被占用"));
        else
          EXPECT_TRUE(status.problem == QStringLiteral("只读") || status.problem == QStringLiteral("文件夹不可写"))
              << status.problem.toStdString();
        EXPECT_TRUE(aside.isEmpty());
        EXPECT_EQ(testsupport::ReadFile(o.path.toStdString()), before);
        break;
      case Window::Skipped: {
        EXPECT_EQ(status.state, JournalState::Stopped);
        EXPECT_EQ(status.problem, QStringLiteral("不是普通文件"));
        EXPECT_TRUE(aside.isEmpty());
        struct stat st {};
        const QString fifo = o.path + (std::string(c.name) == "fifo_wal" ? QStringLiteral("-wal") : QString());
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        QString error;
        EXPECT_FALSE(journal::JournalReader::Open(o.path, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
        break;
      }
    }
  });
}

// Another program holds the journal locked while the window starts: the file is left byte for
// byte, the strip reads "文件被占用", nothing is moved aside, and the writer takes the file up
// once the lock has gone.
TEST_F(JournalTest, ALockedJournalIsLeftAndTakenUpLater) {
  const JournalOptions o = Options();
  const std::int64_t t = Now();
  {
    Journal j(o);
    j.Start();
    RecordList(j, t, 1000, Records(1, 4));
    j.Stop();
  }
  auto lock = std::make_unique<crafted::Lock>(o.path);
  const std::string before = testsupport::ReadFile(o.path.toStdString());
  Journal j(o);
  j.Start();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Stopped; }));
  EXPECT_EQ(j.Status().problem, QStringLiteral("文件被占用"));
  EXPECT_EQ(testsupport::ReadFile(o.path.toStdString()), before);
  EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("journal.sqlite.aside-*")}).isEmpty());
  lock.reset();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
  EXPECT_TRUE(j.Status().problem.isEmpty());
  RecordList(j, t + 1, 1000, Records(2, 4));
  j.Stop();
  EXPECT_EQ(ReadDay(o.path, journal::DayOf(t)).size(), 2u);
}

// Two windows: one writes, the other waits without an error and takes over once the first
// has gone; nothing is written twice.
TEST_F(JournalTest, TwoWindowsOneWritesTheOtherTakesOver) {
  const std::int64_t t = Now();
  Journal first(Options()), second(Options());
  first.Start();
  ASSERT_TRUE(WaitFor([&] { return first.Status().state == JournalState::Writing; }));
  second.Start();
  ASSERT_TRUE(WaitFor([&] { return second.Status().state == JournalState::OtherWriter; }));
  RecordList(first, t, 1000, Records(1, 4));
  RecordList(second, t, 1000, Records(1, 4));  // the same frame in the other window
  first.Stop();
  ASSERT_TRUE(WaitFor([&] { return second.Status().state == JournalState::Writing; }));
  RecordList(second, t + 10, 1000, Records(2, 4));
  second.Stop();
  const auto frames = ReadDay(Options().path, journal::DayOf(t));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, Records(1, 4));
  EXPECT_EQ(frames[1].payload, Records(2, 4));
  EXPECT_TRUE(second.Status().problem.isEmpty());
}

// The file system refuses to let the file grow (RLIMIT_FSIZE, as a full disk does): the
// journal stops with "磁盘已满", what it wrote stays readable, the recording side keeps
// returning at once and what comes meanwhile is counted as dropped. Once files may grow again
// the next try writes: the state says so, later frames are kept, and one log line counts what
// was dropped while it was stopped.
TEST_F(JournalTest, AFullDiskStopsTheJournalUntilItHasRoomAgain) {
  const std::int64_t t = Now();
  JournalOptions o = Options();
  o.retryEvery = 3s;  // far longer than the test takes to lift the limit once it has stopped
  const QString log = m_dir.filePath(QStringLiteral("vennor.log"));
  SetLogFile(log);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not the signal
  Journal j(o);
  j.Start();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }));
  RecordList(j, t, 1000, Records(0, 20));
  ASSERT_TRUE(WaitFor([&] { return j.Status().written == 1; }));
  struct rlimit small = old;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 1; i < 2000 && j.Status().state == JournalState::Writing; ++i) {
    RecordList(j, t + i, 1000 + i % 5, Records(i, 20));
    if (i % 50 == 0) std::this_thread::sleep_for(5ms);
  }
  JournalStatus stopped;
  const bool wasStopped = WaitFor([&] { return (stopped = j.Status()).state == JournalState::Stopped; });
  if (wasStopped) {
    const auto before = std::chrono::steady_clock::now();
    RecordList(j, t + 5000, 1000, Records(9999, 4));
    j.RecordNotice(t + 5001, QStringLiteral("停了"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "refused at once, not held until the retry";
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(wasStopped);
  EXPECT_EQ(stopped.problem, QStringLiteral("磁盘已满"));
  const std::uint64_t written = stopped.written;
  EXPECT_GE(j.Status().dropped, stopped.dropped + 2);

  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Writing; }, 30s)) << j.Status().problem.toStdString();
  EXPECT_TRUE(j.Status().problem.isEmpty());
  const std::uint64_t dropped = j.Status().dropped;
  RecordList(j, t + 6000, 1001, Records(7000, 3));
  j.RecordNotice(t + 6001, QStringLiteral("又写了"));
  j.Stop();
  SetLogFile(QString());
  EXPECT_EQ(j.Status().written, written + 2);
  EXPECT_EQ(j.Status().dropped, dropped);
  const auto frames = ReadDay(o.path, journal::DayOf(t));
  ASSERT_EQ(frames.size(), written + 2);
  EXPECT_EQ(frames[0].payload, Records(0, 20));
  EXPECT_EQ(frames[frames.size() - 2].payload, Records(7000, 3));
  EXPECT_EQ(frames.back().NoticeText(), QStringLiteral("又写了"));
  for (const auto& f : frames) EXPECT_NE(f.atMs, t + 5000) << "a frame of the stopped time is in the file";
  // Nothing of the stopped time is claimed as kept: every frame that came is in the file or
  // was counted, and the log line says how many of them were lost to the fault.
  const std::string text = testsupport::ReadFile(log.toStdString());
  const std::string line = " frames were dropped while the journal was stopped";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "one line: " << text;
  const std::size_t numberStart = text.rfind(' ', at - 1) + 1;
  // No frame was dropped before the fault (the queue holds all of them).
  EXPECT_EQ(text.substr(numberStart, at - numberStart), std::to_string(dropped)) << text;
}

// The folder the journal needs cannot be made: stopped with "文件夹不可写", never a crash.
TEST_F(JournalTest, AFolderThatCannotBeMadeStopsTheJournal) {
  WriteBytes(m_dir.filePath(QStringLiteral("file")), "x");
  JournalOptions o = Options();
  o.path = m_dir.filePath(QStringLiteral("file/vennor/journal.sqlite"));
  Journal j(o);
  j.Start();
  ASSERT_TRUE(WaitFor([&] { return j.Status().state == JournalState::Stopped; }));
  EXPECT_EQ(j.Status().problem, QStringLiteral("文件夹不可写"));
  RecordList(j, Now(), 1000, Records(1, 4));
  j.Stop();
}

// The reader works while a writer holds the file open and keeps writing.
TEST_F(JournalTest, ReadsWhileAWindowWrites) {
  const std::int64_t t = Now();
  Journal j(Options());
  j.Start();
  RecordList(j, t, 1000, Records(1, 4));
  ASSERT_TRUE(WaitFor([&] { return j.Status().written == 1; }));
  EXPECT_EQ(ReadDay(Options().path, journal::DayOf(t)).size(), 1u);
  RecordList(j, t + 1, 1000, Records(2, 4));
  ASSERT_TRUE(WaitFor([&] { return j.Status().written == 2; }));
  EXPECT_EQ(ReadDay(Options().path, journal::DayOf(t)).size(), 2u);
  j.Stop();
}

// A journal of the schema that filed by the machine's local day, as a window in New York left
// it: rows near Beijing's and New York's midnights, each under its New York date. `more`: SQL
// run after the rows.
void LocalDayJournal(const QString& path, const std::vector<std::int64_t>& times, const std::string& more = std::string()) {
  const QTimeZone newYork("America/New_York");
  ASSERT_TRUE(newYork.isValid());
  std::string sql = "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL; PRAGMA application_id = " +
                    std::to_string(journal::kApplicationId) + "; PRAGMA user_version = 1; BEGIN;" + journal::kFramesOnlySchemaSql;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::string day = QDateTime::fromMSecsSinceEpoch(times[i], newYork).date().toString(Qt::ISODate).toStdString();
    const bool notice = i % 3 == 2;
    sql += "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES('" + day + "', " + std::to_string(times[i]) + ", " +
           (notice ? "1001, 0, x'4e00'" : "1000, 1000, x'" + Records(static_cast<int>(i), 1).toHex().toStdString() + "'") + ");";
  }
  crafted::Exec(path, sql + "COMMIT;" + more);
}

std::int64_t Beijing(const QDate& day, int hour, int minute, int second = 0, int ms = 0) {
  return QDateTime(day, QTime(hour, minute, second, ms), BeijingZone()).toMSecsSinceEpoch();
}

// Each row's day, version and order as SQLite has them.
struct RawRow {
  std::int64_t id, atMs;
  std::string day;
  bool operator==(const RawRow&) const = default;
};
std::vector<RawRow> RawRows(const QString& path, int* version) {
  std::vector<RawRow> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, at_ms, day FROM frame ORDER BY id", -1, &s, nullptr), SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), reinterpret_cast<const char*>(sqlite3_column_text(s, 2))});
  sqlite3_finalize(s);
  EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
  *version = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// What a reader gives for each of the file's days: the at_ms of its frames in order, read
// whole and in pieces of two.
std::map<QString, std::vector<std::int64_t>> ByDay(const QString& path) {
  std::map<QString, std::vector<std::int64_t>> days;
  QString error;
  auto reader = journal::JournalReader::Open(path, &error);
  EXPECT_TRUE(reader) << error.toStdString();
  if (!reader) return days;
  for (const QString& day : reader->Days(&error)) {
    std::vector<std::int64_t>& whole = days[day];
    EXPECT_TRUE(reader->ReadDay(day, 0, [&](const journal::StoredFrame& f) { return whole.push_back(f.atMs), true; }, &error))
        << error.toStdString();
    std::vector<std::int64_t> pieces;
    std::vector<journal::StoredFrame> piece;
    std::int64_t after = 0;
    do {
      EXPECT_TRUE(reader->ReadDayAfter(day, after, 2, &piece, &error)) << error.toStdString();
      for (const auto& f : piece) pieces.push_back(f.atMs), after = f.id;
    } while (piece.size() == 2);
    EXPECT_EQ(pieces, whole) << day.toStdString();
  }
  return days;
}

// A journal written in New York with the machine's dates: the reader gives each frame under its
// Beijing date before the writer has seen the file, the writer files every row again under that
// date (nothing lost, ids and order kept, version 2, nothing moved aside), and the reader gives
// the same answer after.
TEST_F(JournalTest, AJournalOfLocalDaysIsFiledAgainUnderBeijingDates) {
  const QDate d(2024, 5, 7);  // New York keeps daylight saving time then: UTC-4
  struct Row {
    std::int64_t atMs;
    const char* beijingDay;
  };
  const std::vector<Row> rows = {
      {Beijing(d.addDays(-1), 23, 59, 59, 999), "2024-05-06"},  // New York 2024-05-06 11:59
      {Beijing(d, 0, 0), "2024-05-07"},                         // New York 2024-05-06 12:00
      {Beijing(d, 11, 59, 59, 999), "2024-05-07"},              // New York 2024-05-06 23:59:59.999
      {Beijing(d, 12, 0), "2024-05-07"},                        // New York 2024-05-07 00:00
      {Beijing(d, 23, 59, 59, 999), "2024-05-07"},              // New York 2024-05-07 11:59
      {Beijing(d.addDays(1), 0, 0), "2024-05-08"},              // New York 2024-05-07 12:00
      {Beijing(d, 9, 30), "2024-05-07"},                        // a clock set back: filed by time, kept in receive order
  };
  std::vector<std::int64_t> times;
  std::map<QString, std::vector<std::int64_t>> expected;
  for (const Row& r : rows) {
    times.push_back(r.atMs);
    expected[QString::fromLatin1(r.beijingDay)].push_back(r.atMs);
  }
  JournalOptions o = Options();
  o.keepDays = 3650;
  LocalDayJournal(o.path, times);
  int version = 0;
  const std::vector<RawRow> before = RawRows(o.path, &version);
  ASSERT_EQ(version, 1);
  ASSERT_EQ(before.size(), rows.size());
  EXPECT_EQ(ByDay(o.path), expected) << "read as the writer will file it";

  {
    Journal j(o);
    j.Start();
    ASSERT_TRUE(WaitFor([&] { return j.Status().state != JournalState::Starting; }));
    EXPECT_EQ(j.Status().state, JournalState::Writing) << j.Status().problem.toStdString();
    RecordList(j, Beijing(d, 14, 0), 1002, Records(50, 2));
    j.Stop();
  }
  const std::vector<RawRow> after = RawRows(o.path, &version);
  EXPECT_EQ(version, journal::kSchemaVersion);
  ASSERT_EQ(after.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].atMs, rows[i].atMs);
    EXPECT_EQ(after[i].day, rows[i].beijingDay);
  }
  EXPECT_EQ(after.back().day, "2024-05-07");
  expected[QStringLiteral("2024-05-07")].push_back(Beijing(d, 14, 0));
  EXPECT_EQ(ByDay(o.path), expected);
  EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("journal.sqlite.aside-*")}).isEmpty());
}

// A journal of frames only (version 2) is taken up when the writer opens it: every row kept as
// it was, the index of the kinds made, version 3, nothing moved aside; the readers read it the
// same before and after.
TEST_F(JournalTest, AJournalOfFramesOnlyIsTakenUpWithNothingLost) {
  const std::int64_t t = Now();
  JournalOptions o = Options();
  std::string sql = "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL; PRAGMA application_id = " +
                    std::to_string(journal::kApplicationId) + "; PRAGMA user_version = 2; BEGIN;" + journal::kFramesOnlySchemaSql;
  const std::string day = journal::DayOf(t).toStdString();
  for (int i = 0; i < 4; ++i)
    sql += "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES('" + day + "', " + std::to_string(t + i) + ", " +
           (i == 2 ? "1001, 0, x'4e00'" : "1000, 1000, x'" + Records(i, 1).toHex().toStdString() + "'") + ");";
  crafted::Exec(o.path, sql + "COMMIT;");
  int version = 0;
  const std::vector<RawRow> before = RawRows(o.path, &version);
  ASSERT_EQ(version, 2);
  const auto read = ByDay(o.path);
  ASSERT_EQ(read.at(journal::DayOf(t)).size(), 4u);
  {
    Journal j(o);
    j.Start();
    ASSERT_TRUE(WaitFor([&] { return j.Status().state != JournalState::Starting; }));
    EXPECT_EQ(j.Status().state, JournalState::Writing) << j.Status().problem.toStdString();
    j.RecordEvent({t + 10, journal::SessionEvent::Login, QString()});
    j.Stop();
  }
  const std::vector<RawRow> after = RawRows(o.path, &version);
  EXPECT_EQ(version, journal::kSchemaVersion);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_EQ(ByDay(o.path), read) << "the frames' readers pass the event over";
  EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("journal.sqlite.aside-*")}).isEmpty());
  // Made whole: the schema is this version's exactly.
  journal::Database db;
  bool notRegular = false;
  ASSERT_EQ(db.Open(o.path, SQLITE_OPEN_READONLY, &notRegular, nullptr), SQLITE_OK);
  EXPECT_EQ(journal::Inspect(db, &version), journal::FileKind::Journal);
}

// A close while a big journal of local days is being filed again: the close stays prompt and
// the file is left as it was (version 1, every row under its old day, whole), as a crash
// would leave it; the next start files it again completely.
TEST_F(JournalTest, ACloseDuringTheFilingLeavesTheOldJournalWhole) {
  const QDate d(2024, 5, 7);
  JournalOptions o = Options();
  o.keepDays = 3650;
  constexpr int kRows = 1000000;
  // Beijing 2024-05-07 00:00 plus i ms: New York's 2024-05-06 for every row.
  LocalDayJournal(o.path, {Beijing(d, 0, 0)},
                  "BEGIN; INSERT INTO frame(day, at_ms, kind, list_id, payload) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                  "SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows - 1) + ") SELECT '2024-05-06', " +
                      std::to_string(Beijing(d, 0, 0)) + " + i, 1000, 1000, x'' FROM n; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  auto rowsOn = [&](const char* day) {
    std::int64_t n = -1;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(o.path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM frame WHERE day = ?1", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, day, -1, SQLITE_STATIC);
      if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  };
  {
    Journal j(o);
    j.Start();
    std::this_thread::sleep_for(300ms);
    const JournalState state = j.Status().state;
    const auto closing = std::chrono::steady_clock::now();
    j.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    if (state != JournalState::Starting) GTEST_SKIP() << "the filing was over before the close";
  }
  int version = 0;
  RawRows(o.path, &version);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(rowsOn("2024-05-06"), kRows);
  EXPECT_EQ(rowsOn("2024-05-07"), 0);
  {
    Journal j(o);
    j.Start();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return j.Status().state != JournalState::Starting; }, 120s));
    std::cerr << "filing " << kRows << " rows again took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() << " ms\n";
    EXPECT_EQ(j.Status().state, JournalState::Writing) << j.Status().problem.toStdString();
    j.Stop();
  }
  RawRows(o.path, &version);
  EXPECT_EQ(version, journal::kSchemaVersion);
  EXPECT_EQ(rowsOn("2024-05-06"), 0);
  EXPECT_EQ(rowsOn("2024-05-07"), kRows);
}

// Today is the Beijing date of the journal's clock, and the day's removal of old days works
// hours after the start as on the first day (here: after the budget a statement of the
// opening is given has long run out).
TEST_F(JournalTest, OldDaysGoAtEachNewBeijingDayOfTheClock) {
  const QDate d(2024, 5, 7);
  // The wall clock reads what the case sets; steady time is the system's moved on by what
  // the case adds; the writer's pauses are the system's.
  class SetClock : public Clock {
   public:
    std::int64_t NowMs() override { return now.load(); }
    std::int64_t SteadyMs() override { return SystemClock().SteadyMs() + steadyAheadMs.load(); }
    bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override { return SystemClock().Sleep(pause, stop); }
    bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit, std::stop_token stop,
                 const std::function<bool()>& done) override {
      return SystemClock().WaitFor(cv, lock, limit, std::move(stop), done);
    }
    std::atomic<std::int64_t> now{0};
    std::atomic<std::int64_t> steadyAheadMs{0};
  } clock;
  std::atomic<std::int64_t>& now = clock.now;
  now = Beijing(d, 23, 59, 59);
  JournalOptions o = Options();
  o.keepDays = 2;
  o.clock = &clock;
  {
    // Rows of three earlier days, 3000 each: more than one step of the removal.
    JournalOptions all = o;
    all.keepDays = 3650;
    all.queueLimit = 10000;
    Journal j(all);
    j.Start();
    for (int day = 3; day >= 1; --day)
      for (int i = 0; i < 3000; ++i) RecordList(j, Beijing(d.addDays(-day), 10, 0) + i, 1000, Records(i % 2, 1));
    RecordList(j, Beijing(d, 10, 0), 1000, Records(5, 1));
    j.Stop();
    ASSERT_EQ(j.Status().dropped, 0u);
  }
  auto days = [&] {
    auto reader = journal::JournalReader::Open(o.path, nullptr);
    return reader ? reader->Days() : std::vector<QString>{};
  };
  Journal j(o);
  j.Start();
  // Beijing 2024-05-07 is today: 05-06 stays.
  ASSERT_TRUE(WaitFor([&] { return days() == std::vector<QString>{"2024-05-06", "2024-05-07"}; })) << days().size();
  clock.steadyAheadMs += 11000;  // longer than any budget the opening's statements had
  now = Beijing(d.addDays(1), 0, 0, 1);  // a new Beijing day, whatever the machine's date
  RecordList(j, now, 1000, Records(6, 1));
  EXPECT_TRUE(WaitFor([&] { return days() == std::vector<QString>{"2024-05-07", "2024-05-08"}; })) << days().size();
  j.Stop();
  EXPECT_EQ(j.Status().state, JournalState::Writing);
}

// The replay's pace: times held to the day (INT64 edges, a 10^12 ms gap), never going back (a
// clock set back), divided by the speed; a text that is no day holds every time to one
// instant; a long wait wakes every minute.
TEST(ReplayPaceTest, HeldToTheDayNeverBackScaledBySpeed) {
  using ms = std::chrono::milliseconds;
  const QDate day(2024, 5, 6);
  const std::int64_t start = BeijingDayStartMs(day);
  const std::int64_t last = BeijingDayEndMs(day) - 1;
  const std::int64_t t = start + 9LL * 3600 * 1000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* name;
    QString day;
    double speed;
    std::vector<std::int64_t> at;
    std::vector<ms> due;
  };
  const std::vector<Row> rows = {
      {"in order", QStringLiteral("2024-05-06"), 1, {t, t + 500, t + 2000}, {ms(0), ms(500), ms(2000)}},
      {"ten times as fast", QStringLiteral("2024-05-06"), 10, {t, t + 500, t + 2000}, {ms(0), ms(50), ms(200)}},
      {"a clock set back", QStringLiteral("2024-05-06"), 1, {t, t + 1000, t - 5000, t + 1500}, {ms(0), ms(1000), ms(1000), ms(1500)}},
      {"a 10^12 ms gap", QStringLiteral("2024-05-06"), 1, {t, t + 1000000000000LL}, {ms(0), ms(last - t)}},
      {"INT64 edges", QStringLiteral("2024-05-06"), 1000, {kMin, kMax, kMin}, {ms(0), ms((last - start) / 1000), ms((last - start) / 1000)}},
      {"no day", QStringLiteral("2024-02-30"), 1, {t, kMax, t + 1000}, {ms(0), ms(0), ms(0)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    journal::ReplayPace pace(r.day, r.speed);
    std::vector<ms> due;
    for (const std::int64_t at : r.at) due.push_back(pace.Due(at));
    EXPECT_EQ(due, r.due);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now{};
  EXPECT_EQ(journal::NextReplayWake(now, now + std::chrono::hours(14)), now + journal::kReplayStep);
  EXPECT_EQ(journal::NextReplayWake(now, now + 30s), now + 30s);
}

// Journal=0 turns it off; JournalDays, JournalMaxMiB and JournalRetrySeconds are used when they
// are whole numbers in their ranges.
TEST(JournalSettingsTest, OffSwitchDaysBoundAndRetry) {
  struct Row { const char* journal; const char* days; const char* maxMiB; const char* retry; bool on; int keepDays; std::int64_t maxMiBUsed; int retrySeconds; };
  const Row rows[] = {{"", "", "", "", true, 10, 2048, 30},          {"0", "3", "", "", false, 0, 0, 0},
                      {"1", "3", "1", "1", true, 3, 1, 1},          {"", "0", "0", "0", true, 10, 2048, 30},
                      {"", "many", "lots", "soon", true, 10, 2048, 30}, {"yes", "30", "1048576", "3600", true, 30, 1048576, 3600},
                      {"", "3651", "1048577", "3601", true, 10, 2048, 30}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.journal) + "/" + r.days + "/" + r.maxMiB + "/" + r.retry);
    Settings s;
    if (*r.journal) s.Set(QString::fromLatin1(kJournal), QString::fromLatin1(r.journal));
    if (*r.days) s.Set(QString::fromLatin1(kJournalDays), QString::fromLatin1(r.days));
    if (*r.maxMiB) s.Set(QString::fromLatin1(kJournalMaxMiB), QString::fromLatin1(r.maxMiB));
    if (*r.retry) s.Set(QString::fromLatin1(kJournalRetrySeconds), QString::fromLatin1(r.retry));
    JournalOptions o;
    EXPECT_EQ(JournalOptions::FromSettings(s, &o), r.on);
    if (r.on) {
      EXPECT_EQ(o.keepDays, r.keepDays);
      EXPECT_EQ(o.maxBytes, r.maxMiBUsed << 20);
      EXPECT_EQ(o.DayMaxBytes(), (r.maxMiBUsed << 20) / 2);
      EXPECT_EQ(o.retryEvery, std::chrono::seconds(r.retrySeconds));
    }
  }
}

}  // namespace
