// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal's file: an SQLite database of the frames the window received and of the
// session's own entries (its events, the status bar's passes, the alerts), one row each, and
// its reader. The writer is Journal (Journal.h).
//
// Schema (version 3, PRAGMA user_version; PRAGMA application_id marks the file as ours):
//   frame(id INTEGER PRIMARY KEY,   -- receive order
//         day TEXT,                 -- the Beijing date of at_ms, YYYY-MM-DD (the exchange's day)
//         at_ms INTEGER,            -- receive time, ms since the epoch
//         kind INTEGER,             -- 1000 list frame, 1001 notice (the wire's kinds);
//                                   -- 2001 session event, 2002 overview pass, 2003 alert
//         list_id INTEGER,          -- list frames: 1000..1004; notices, passes: 0;
//                                   -- events: the SessionEvent; alerts: their list id or 0
//         payload BLOB)             -- list frames: the records as the slot keeps them
//                                   -- (70 bytes each, at most 20); notices: UTF-16LE text;
//                                   -- the session's entries: fields (EncodeEvent and the rest)
//   index frame_by_day(day, id)
//   index frame_by_kind(day, kind, id)
//
// A field list is fields one after another, each a 32-bit little-endian byte count and that
// many bytes: texts as UTF-8, numbers as 4 little-endian bytes (float: IEEE 754). Event: the
// detail. Pass: staleSources, the four index changes, the nine label texts. Alert: rule, code,
// name, list title, rank, price, change, summary, body. A field list of any other shape is a
// damaged row.
//
// Version 2 has the frame table and frame_by_day only, and no kinds but 1000 and 1001; the
// writer takes such a file up by making frame_by_kind and setting version 3 in one
// transaction. Version 1 has the same tables as version 2, its day the machine's local date
// of at_ms. The writer takes it up by filing every row again under the Beijing date of its
// at_ms (kRowDaySql) as well, in the same one transaction; a reader reads one as it stands,
// each row under that same date.
//
// Only that exact schema is ours: a file with our application id whose tables, columns or
// indexes differ from its version's, or that has a view or a trigger, counts as another
// program's. Every handle is opened in SQLite's defensive mode with the schema untrusted, a
// value can be at most kMaxValueBytes long, and a read that runs longer than its time budget
// is interrupted. The file and its -wal and -shm companions must be regular files (no link,
// FIFO or device).
//
// Thread contract: a JournalReader belongs to the thread that opened it; the free functions
// may be called from any thread.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stop_token>
#include <vector>

#include "journal/DayEntries.h"
#include "platform/Clock.h"

struct sqlite3;

namespace journal {

constexpr int kSchemaVersion = 3;
// The schema without the session's entries: taken up, never moved aside.
constexpr int kFramesOnlySchemaVersion = 2;
// The schema whose days are the machine's local dates: taken up, never moved aside.
constexpr int kLocalDaySchemaVersion = 1;
// The kinds of the session's own entries (the frames' kinds are the wire's, 1000 and 1001).
constexpr std::int32_t kEventKind = 2001;
constexpr std::int32_t kPassKind = 2002;
constexpr std::int32_t kAlertKind = 2003;
// A text field of a session entry keeps at most this many UTF-8 bytes (cut at a character),
// so that every entry stays under kMaxPayloadBytes.
constexpr int kMaxFieldBytes = 2048;
constexpr std::int32_t kApplicationId = 0x564e4e52;  // "VNNR"
// The largest payload the writer stores: a notice of a full wire payload as UTF-16 (a list
// frame holds at most 20 records of 70 bytes).
constexpr int kMaxPayloadBytes = 2 * 16384;
// SQLITE_LIMIT_LENGTH of every handle: a row value beyond this is an error, never allocated.
constexpr int kMaxValueBytes = 64 * 1024;
// The statements that make the schema: the writer runs them, and a file is ours only when its
// sqlite_master holds what they make and nothing else.
extern const char* const kSchemaSql;
// What versions 1 and 2 hold: the frame table and frame_by_day.
extern const char* const kFramesOnlySchemaSql;
// What taking up a version 1 or 2 file adds: frame_by_kind.
extern const char* const kKindIndexSql;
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
  std::int32_t kind = 0;    // kListFrameKind or kNoticeFrameKind; ReadEntriesAfter: any kind above
  std::int32_t listId = 0;  // list frames; events: the SessionEvent; alerts: the list id
  QByteArray payload;
  // A notice's text (payload as UTF-16LE); lone surrogates stay as they came.
  QString NoticeText() const;
  // A list frame's record count.
  int RecordCount() const;
};

// The payloads of the session's entries (the field lists above). Decode* give false for a
// row of another kind or one whose payload is not such a list; the time comes from the row.
QByteArray EncodeEvent(const EventEntry& entry);
QByteArray EncodePass(const PassEntry& entry);
QByteArray EncodeAlert(const AlertEntry& entry);
bool DecodeEvent(const StoredFrame& row, EventEntry* out);
bool DecodePass(const StoredFrame& row, PassEntry* out);
bool DecodeAlert(const StoredFrame& row, AlertEntry* out);

// What a file at the journal's place turned out to be.
enum class FileKind {
  Missing,     // no file
  Empty,       // a database with nothing in it (or an empty file): ready to be made a journal
  Journal,     // ours, this version
  FramesOnly,  // ours, version 2: frames and notices only (taken up, see above)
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
  // The clock that measures the budgets (SystemClock() unless set); must outlive the
  // database. Set before Open.
  void SetClock(Clock& clock);

 private:
  struct Deadline {
    Clock* clock = &SystemClock();
    std::int64_t atSteadyMs = std::numeric_limits<std::int64_t>::max();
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

// Why a reader could not be had or a read failed, for a window to show.
enum class ReadFault {
  None,
  Missing,    // no journal at the place
  Empty,      // a database with no journal in it yet
  Newer,      // a schema version this program does not know
  Foreign,    // not a journal (another program's database, or not exactly our schema)
  Damaged,    // not a database, damaged, or a row the writer never makes
  Busy,       // locked or busy past the wait
  Unreadable, // no permission, an I/O error, not a regular file
  Cancelled,  // the stop was requested
  TooSlow,    // a read ran past its time budget
};
// The Chinese text a window shows for `fault` ("日志损坏", "日志版本较新", ...); empty for None.
QString ReadFaultText(ReadFault fault);

class JournalReader {
 public:
  // Opens the journal at `path` for reading only; works while a window writes it, and in a
  // folder this process cannot write (read as the file stands). A version 1 journal is read
  // with each row under the Beijing date of its time, as the writer would file it. Null with
  // `error` set when there is no file, it is not a journal (not exactly our schema), its schema
  // is newer, or it is not a regular file.
  // `fault` (optional) says why, for a window.
  static std::unique_ptr<JournalReader> Open(const QString& path, QString* error, ReadFault* fault = nullptr);

  // The days the journal holds, oldest first.
  std::vector<QString> Days(QString* error = nullptr);
  // Calls `each` with the frames (list frames and notices) of `day` in receive order until it
  // returns false; the session's entries are passed over. With
  // `listId` non-zero only that list's frames. False with `error` set when a read failed or a
  // row is not a frame as the writer stores it (types, kind, list id, payload size).
  bool ReadDay(const QString& day, std::int32_t listId, const std::function<bool(const StoredFrame&)>& each,
               QString* error);
  // Up to `limit` frames (list frames and notices) of `day` with an id above `afterId` (0:
  // from the start), in receive order, into `out` (cleared first): a long day read in pieces,
  // so that no read stays open for long and holds back a writer's checkpoints. False with
  // `error` set when a read failed.
  bool ReadDayAfter(const QString& day, std::int64_t afterId, int limit, std::vector<StoredFrame>* out, QString* error);
  // As ReadDayAfter, for rows of every kind (frames and the session's entries), or with
  // `kind` non-zero of that kind only; each row checked as the writer stores its kind. The
  // read ends early once `stop` is requested. False with `error` set (and `fault`, optional)
  // when a read failed or was stopped.
  bool ReadEntriesAfter(const QString& day, std::int64_t afterId, int limit, std::int32_t kind, std::vector<StoredFrame>* out,
                        QString* error, ReadFault* fault = nullptr, std::stop_token stop = {});

 private:
  const char* DayColumn() const;  // what a row's day is in a query
  JournalReader(Database db, bool localDays, int version) : m_db(std::move(db)), m_localDays(localDays), m_version(version) {}
  bool ReadPiece(const QString& day, std::int64_t afterId, int limit, std::int32_t kind, bool framesOnly,
                 std::vector<StoredFrame>* out, QString* error, ReadFault* fault, std::stop_token stop);
  Database m_db;
  const bool m_localDays;  // version 1: a row's day is kRowDaySql, not its day column
  const int m_version;     // below kSchemaVersion: frames and notices are the only kinds
};

}  // namespace journal
