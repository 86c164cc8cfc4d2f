// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Journals made by hand with SQLite for the tests of the writer, vennor-cli history and
// feed-server --replay: our application id and schema version on views, triggers, rows no
// writer makes, files that are not regular, a genuine journal another program holds locked and
// one in a folder that cannot be written. Each case's frames lie on kCraftedDay. kCases says
// what each consumer does with each file; each consumer's test checks its own column.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTime>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "exchange/BeijingTime.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "support/PickRecords.h"

namespace crafted {

inline const QDate kCraftedDay(2024, 5, 6);

inline std::int64_t At(int hour, int minute) {
  return QDateTime(kCraftedDay, QTime(hour, minute), BeijingZone()).toMSecsSinceEpoch();
}

// One record with `code` as a blob literal.
inline std::string RecordLiteral(const char* code) {
  PickRecord r = testsupport::PickRecordOf(code);
  r.price = 10.5f;
  const std::vector<std::uint8_t> bytes = testsupport::RecordBytes({r});
  return "x'" + QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex().toStdString() + "'";
}

inline void Exec(const QString& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
  sqlite3_close(db);
}

inline std::string Ours() {
  return "PRAGMA application_id = " + std::to_string(journal::kApplicationId) + "; PRAGMA user_version = " +
         std::to_string(journal::kSchemaVersion) + ";";
}

// Our schema exactly, with `rows` (VALUES lists of day, at_ms, kind, list_id, payload).
inline void Genuine(const QString& path, const std::vector<std::string>& rows, const std::string& more = std::string()) {
  std::string sql = Ours() + journal::kSchemaSql;
  for (const std::string& r : rows) sql += "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES(" + r + ");";
  Exec(path, sql + more);
}

inline std::string Row(std::int64_t atMs, const std::string& payload, int kind = kListFrameKind, int listId = 1000) {
  return "'" + kCraftedDay.toString(Qt::ISODate).toStdString() + "', " + std::to_string(atMs) + ", " + std::to_string(kind) +
         ", " + std::to_string(listId) + ", " + payload;
}

// A view in the place of the table: 64 rows of 256 MiB each, or rows without end.
inline const char* kHugeView =
    "CREATE TABLE base(x);"
    "CREATE VIEW frame AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64)"
    " SELECT i AS id, '2024-05-06' AS day, i AS at_ms, 1000 AS kind, 1000 AS list_id, zeroblob(268435456) AS payload FROM n;";
inline const char* kEndlessView =
    "CREATE VIEW frame AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
    " SELECT i AS id, '2024-05-06' AS day, i AS at_ms, 1000 AS kind, 1000 AS list_id, x'' AS payload FROM n ORDER BY i DESC;";

// Holds an exclusive lock on a journal (another program in the middle of a long write) until
// destroyed.
class Lock {
 public:
  explicit Lock(const QString& path) {
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &m_db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(m_db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO frame(day, at_ms, kind, list_id, payload)"
                                 " SELECT day, at_ms, kind, list_id, payload FROM frame LIMIT 1;", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(m_db);
  }
  ~Lock() { Release(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Release() {
    if (!m_db) return;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
  }

 private:
  sqlite3* m_db = nullptr;
};

// The case `name` at `path`; false for a name it does not know.
inline bool Make(const std::string& name, const QString& path) {
  const std::int64_t t = At(9, 30);
  const std::string rec = RecordLiteral("600000");
  if (name == "view_frame") {
    Exec(path, Ours() + kHugeView);
  } else if (name == "recursive_view") {
    Exec(path, Ours() + kEndlessView);
  } else if (name == "instead_of_view") {
    Exec(path, Ours() + "CREATE TABLE sink(x); CREATE VIEW frame AS SELECT 1 AS id, '' AS day, 0 AS at_ms, 0 AS kind, 0 AS list_id, x'' AS payload WHERE 0;"
                        "CREATE TRIGGER swallow INSTEAD OF INSERT ON frame BEGIN SELECT 1; END;");
  } else if (name == "control_names") {
    Exec(path, Ours() + "CREATE TABLE \"frame\x1b[2J\xe2\x80\xa8" + "feed: connected to 10.0.0.1:9000\x0b\x0c\"(x);");
  } else if (name == "trigger") {
    Genuine(path, {Row(t, rec)}, "CREATE TABLE pad(b); CREATE TRIGGER grow AFTER INSERT ON frame BEGIN INSERT INTO pad VALUES(zeroblob(8000000)); END;");
  } else if (name == "huge_payload") {
    Genuine(path, {Row(t, rec), Row(t + 1, "zeroblob(4000000)")});
  } else if (name == "odd_row") {
    Genuine(path, {Row(t, rec), Row(t + 1, "'text, not a blob'")});
  } else if (name == "int64_edges") {
    Genuine(path, {Row(std::numeric_limits<std::int64_t>::min(), rec), Row(std::numeric_limits<std::int64_t>::max(), RecordLiteral("600001")),
                   Row(std::numeric_limits<std::int64_t>::min(), RecordLiteral("600002"))});
  } else if (name == "gap_1e12") {
    Genuine(path, {Row(t, rec), Row(t + 1000000000000LL, RecordLiteral("600001"))});
  } else if (name == "fifo") {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  } else if (name == "fifo_wal") {
    Genuine(path, {Row(t, rec)});
    return ::mkfifo(QFile::encodeName(path + QStringLiteral("-wal")).constData(), 0600) == 0;
  } else if (name == "locked" || name == "read_only_folder") {
    Genuine(path, {Row(t, rec), Row(t + 1000, RecordLiteral("600001"))}, "PRAGMA journal_mode = WAL;");
  } else {
    return false;
  }
  return true;
}

// What the window's writer does with the file at its start.
enum class Window {
  MovedAside,  // moved aside byte for byte, a new journal started
  WrittenOn,   // our schema: written on, nothing moved
  LeftBusy,    // left byte for byte, "文件被占用", taken up once the lock has gone
  LeftReadOnly,  // left byte for byte, the journal stops with what it is
  Skipped,     // not a regular file: never opened, "不是普通文件"
};
// What feed-server --replay does.
enum class Replay {
  Refused,     // exit 2 before it listens, with the reason on standard error
  Paced,       // every frame of the day, within a bound far below the recorded times
};

struct Case {
  const char* name;
  Window window;
  int historyStatus;         // vennor-cli history --frames
  const char* historySays;   // a piece of its standard error ("" for none)
  Replay replay;
  const char* replaySays;    // a piece of the server's standard error
  int frames;                // Paced: the frames a client gets; history: lines printed
};

// What is not ours: moved aside by the window, refused by both tools as not a journal.
inline Case Foreign(const char* name) {
  return {name, Window::MovedAside, 1, "is not a Vennor journal", Replay::Refused, "is not a Vennor journal", 0};
}
// Refused by both tools, for what `says` (both tools say it alike but for a bad row).
inline Case Refused(const char* name, Window window, const char* historySays, const char* replaySays) {
  return {name, window, 1, historySays, Replay::Refused, replaySays, 0};
}
// Read by history (`frames` lines) and replayed in time (`frames` frames, as the server's
// log line `replaySays` tells).
inline Case Readable(const char* name, Window window, int frames, const char* replaySays) {
  return {name, window, 0, "", Replay::Paced, replaySays, frames};
}

inline const std::vector<Case> kCases = {
    Foreign("view_frame"), Foreign("recursive_view"), Foreign("instead_of_view"), Foreign("control_names"), Foreign("trigger"),
    Refused("huge_payload", Window::WrittenOn, "too big", "cannot replay"),
    Refused("odd_row", Window::WrittenOn, "not a frame this program writes", "cannot replay"),
    Readable("int64_edges", Window::WrittenOn, 3, "replayed 3 frames"),
    Readable("gap_1e12", Window::WrittenOn, 2, "replayed 2 frames"),
    Refused("fifo", Window::Skipped, "not a regular file", "not a regular file"),
    Refused("fifo_wal", Window::Skipped, "not a regular file", "not a regular file"),
    Refused("locked", Window::LeftBusy, "database is locked", "database is locked"),
    Readable("read_only_folder", Window::LeftReadOnly, 2, "replayed 2 frames"),
};

// A case made in `folder` (the file is <folder>/journal.sqlite, or one folder down for the
// read-only folder), held as it must be (the lock, the folder's mode) until destroyed. A
// process that ignores file modes (root) cannot see a read-only folder: Usable() is false.
class Made {
 public:
  Made(const Case& c, const QString& folder) : m_name(c.name) {
    QString where = folder;
    if (m_name == "read_only_folder") {
      where = folder + QStringLiteral("/ro");
      EXPECT_EQ(::mkdir(QFile::encodeName(where).constData(), 0755), 0);
    }
    path = where + QStringLiteral("/journal.sqlite");
    EXPECT_TRUE(Make(m_name, path));
    if (m_name == "locked") m_lock = std::make_unique<Lock>(path);
    if (m_name == "read_only_folder") {
      m_readOnly = QFile::encodeName(where).toStdString();
      ::chmod(m_readOnly.c_str(), 0555);
      m_usable = ::geteuid() != 0;
    }
  }
  ~Made() {
    if (!m_readOnly.empty()) ::chmod(m_readOnly.c_str(), 0755);
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  bool Usable() const { return m_usable; }
  // Ends another program's lock.
  void Unlock() { m_lock.reset(); }

  QString path;

 private:
  std::string m_name;
  std::unique_ptr<Lock> m_lock;
  std::string m_readOnly;
  bool m_usable = true;
};

// Runs `check(c, made, dir)` for each case, made in a temporary folder of its own; a case this
// user cannot make as it must be (root is not held to file modes) is reported as skipped.
template <class Check>
void ForEachMadeCase(Check&& check) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Made made(c, dir.path());
    if (!made.Usable()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": this user is not held to file modes\n";
      continue;
    }
    check(c, made, dir);
  }
}

}  // namespace crafted
