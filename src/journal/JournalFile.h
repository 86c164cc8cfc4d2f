// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal's file: an SQLite database of the frames the window received, one row each,
// and its reader. The writer is Journal (Journal.h).
//
// Schema (version 2, PRAGMA user_version; PRAGMA application_id marks the file as ours):
//   frame(id INTEGER PRIMARY KEY,   -- receive order
//         day TEXT,                 -- the Beijing date of at_ms, YYYY-MM-DD (the exchange's day)
//         at_ms INTEGER,            -- receive time, ms since the epoch
//         kind INTEGER,             -- 1000 list frame, 1001 notice (the wire's kinds)
//         list_id INTEGER,          -- list frames: 1000..1004; notices: 0
//         payload BLOB)             -- list frames: the records as the slot keeps them
//                                   -- (70 bytes each, at most 20); notices: UTF-16LE text
//   index frame_by_day(day, id)
//
// Version 1 has the same tables, its day the machine's local date of at_ms. The writer takes
// such a file up by filing every row again under the Beijing date of its at_ms (kRowDaySql),
// in one transaction that also sets version 2; a reader reads one as it stands, each row under
// that same date.
//
// Only that exact schema is ours: a file with our application id whose tables, columns or
// index differ, or that has a view or a trigger, counts as another program's. Every handle is
// opened in SQLite's defensive mode with the schema untrusted, a value can be at most
// kMaxValueBytes long, and a read that runs longer than its time budget is interrupted. The
// file and its -wal and -shm companions must be regular files (no link, FIFO or device).
//
// Thread contract: a JournalReader belongs to the thread that opened it; the free functions
// may be called from any thread.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

struct sqlite3;

namespace journal {

constexpr int kSchemaVersion = 2;
// The schema whose days are the machine's local dates: taken up, never moved aside.
constexpr int kLocalDaySchemaVersion = 1;
constexpr std::int32_t kApplicationId = 0x564e4e52;  // "VNNR"
// The largest payload the writer stores: a notice of a full wire payload as UTF-16 (a list
// frame holds at most 20 records of 70 bytes).
constexpr int kMaxPayloadBytes = 2 * 16384;
// SQLITE_LIMIT_LENGTH of every handle: a row value beyond this is an error, never allocated.
constexpr int kMaxValueBytes = 64 * 1024;
// The statements that make the schema: the writer runs them, and a file is ours only when its
// sqlite_master holds what they make and nothing else.
extern const char* const kSchemaSql;
// An SQL expression over a frame row: the Beijing date of its at_ms as YYYY-MM-DD, or the row's
// own day when at_ms is not an integer or names no instant SQLite can place (years 0..9999).
extern const char* const kRowDaySql;

// $XDG_DATA_HOME/vennor/journal.sqlite (~/.local/share when XDG_DATA_HOME is unset).
QString DefaultJournalPath();
// The Beijing date of `atMs` as YYYY-MM-DD: the day a frame belongs to.
QString DayOf(std::int64_t atMs);
// True for text of the form YYYY-MM-DD naming a real date.
bool IsDay(const QString& text);

struct StoredFrame {
  std::int64_t id = 0;
  std::int64_t atMs = 0;
  std::int32_t kind = 0;    // kListFrameKind or kNoticeFrameKind
  std::int32_t listId = 0;  // list frames
  QByteArray payload;
  // A notice's text (payload as UTF-16LE); lone surrogates stay as they came.
  QString NoticeText() const;
  // A list frame's record count.
  int RecordCount() const;
};

// What a file at the journal's place turned out to be.
enum class FileKind {
  Missing,     // no file
  Empty,       // a database with nothing in it (or an empty file): ready to be made a journal
  Journal,     // ours, this version
  LocalDays,   // ours, version 1: rows filed under the machine's local date (taken up, see above)
  Newer,       // ours, a schema version this program does not know
  Foreign,     // an SQLite database of something else, or our id on a schema that is not ours
  NotAJournal, // not a database, or one too damaged to read
  Unreadable,  // could not be read now (busy, locked, I/O error, no permission): left as it is
  NotRegular,  // the file or a companion is not a regular file (FIFO, device, link): not opened
};

// An open database handle, closed on destruction. The thread that uses the handle.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept : m_db(other.m_db), m_deadline(std::move(other.m_deadline)) { other.m_db = nullptr; }
  Database& operator=(Database&& other) noexcept;
  sqlite3* get() const { return m_db; }
  explicit operator bool() const { return m_db != nullptr; }
  void Close();

  // Opens `path` with `flags` (SQLITE_OPEN_*) after checking that the file and its companions
  // are regular files or missing, with the defensive settings above. The SQLite result code;
  // NotRegular is reported as SQLITE_CANTOPEN with `notRegular` set.
  int Open(const QString& path, int flags, bool* notRegular, QString* error);
  // The statements from now on may run for `budget` in all before they are interrupted
  // (SQLITE_INTERRUPT), and with `stop` given until it is requested, whichever comes first.
  void Allow(std::chrono::milliseconds budget, std::stop_token stop = {});

 private:
  struct Deadline {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
    std::stop_token stop;
  };
  sqlite3* m_db = nullptr;
  std::unique_ptr<Deadline> m_deadline;  // where the progress handler looks; stays put across moves
};

// The first of `path` and its -wal and -shm companions that exists and is not a regular file
// (lstat: a symbolic link counts as not regular), or empty.
QString NotRegularFile(const QString& path);

// Looks at an open database: its kind, with `version` the schema version it carries and with
// `code` the SQLite result of a read that failed (Unreadable, NotAJournal).
FileKind Inspect(Database& db, int* version = nullptr, QString* error = nullptr, int* code = nullptr);
// True when `rc` says the file is not a database or is damaged (it may be moved aside), false
// for faults of the moment (busy, locked, I/O, permission, memory).
bool IsNotADatabase(int rc);

class JournalReader {
 public:
  // Opens the journal at `path` for reading only; works while a window writes it, and in a
  // folder this process cannot write (read as the file stands). A version 1 journal is read
  // with each row under the Beijing date of its time, as the writer would file it. Null with
  // `error` set when there is no file, it is not a journal (not exactly our schema), its schema
  // is newer, or it is not a regular file.
  static std::unique_ptr<JournalReader> Open(const QString& path, QString* error);

  // The days the journal holds, oldest first.
  std::vector<QString> Days(QString* error = nullptr);
  // Calls `each` with the frames of `day` in receive order until it returns false; with
  // `listId` non-zero only that list's frames. False with `error` set when a read failed or a
  // row is not a frame as the writer stores it (types, kind, list id, payload size).
  bool ReadDay(const QString& day, std::int32_t listId, const std::function<bool(const StoredFrame&)>& each,
               QString* error);
  // Up to `limit` frames of `day` with an id above `afterId` (0: from the start), in receive
  // order, into `out` (cleared first): a long day read in pieces, so that no read stays open
  // for long and holds back a writer's checkpoints. False with `error` set when a read failed.
  bool ReadDayAfter(const QString& day, std::int64_t afterId, int limit, std::vector<StoredFrame>* out, QString* error);

 private:
  const char* DayColumn() const;  // what a row's day is in a query
  JournalReader(Database db, bool localDays) : m_db(std::move(db)), m_localDays(localDays) {}
  Database m_db;
  const bool m_localDays;  // version 1: a row's day is kRowDaySql, not its day column
};

}  // namespace journal
