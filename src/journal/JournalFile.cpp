// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal/JournalFile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <string>

#include "exchange/BeijingTime.h"
#include "feed/Wire.h"
#include "platform/XdgDirs.h"

namespace journal {

namespace {

// One prepared statement, finalized on destruction.
class Statement {
 public:
  // A failed prepare leaves m_stmt null, which sqlite3_finalize accepts, so the destructor needs
  // no test. Callers must look at PrepareResult before they bind or step.
  Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int PrepareResult() const { return m_rc; }
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc = SQLITE_OK;
};

// sqlite3_open_v2 may fail without giving a handle; the text then comes from the code alone. With
// a handle it is the message of the last call made on it, so it must be taken before another call
// replaces it.
QString ErrorText(sqlite3* db, int rc) {
  return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// The one integer a query gives; false when it fails.
bool QueryInt(sqlite3* db, const char* sql, std::int64_t* out, int* rc) {
  Statement s(db, sql);
  *rc = s.PrepareResult();
  if (*rc != SQLITE_OK) return false;
  *rc = sqlite3_step(s.get());
  // A query that gives no row ends here too, with SQLITE_DONE left in *rc; *out is written only
  // when there is a value.
  if (*rc != SQLITE_ROW) return false;
  *out = sqlite3_column_int64(s.get(), 0);
  *rc = SQLITE_OK;
  return true;
}

constexpr auto kLongRead = std::chrono::seconds(60);  // a whole day, or the list of days

}  // namespace

QString DefaultJournalPath() {
  return XdgBaseDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/vennor/journal.sqlite");
}

QString DayOf(std::int64_t atMs) { return BeijingDate(atMs).toString(Qt::ISODate); }

// The size test holds the text to the ten characters of yyyy-MM-dd; one that merely begins with a
// date is not a day.
bool IsDay(const QString& text) {
  return text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid();
}

// The payload is UTF-16, low byte first, put together by hand so that the host's byte order does
// not matter: 41 00 gives 0x0041, "A". An odd last byte would be ignored here; BadRow refuses such
// a row before it gets this far.
QString StoredFrame::NoticeText() const {
  const qsizetype units = payload.size() / 2;
  QString text(units, Qt::Uninitialized);
  auto* out = reinterpret_cast<char16_t*>(text.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(payload.constData());
  for (qsizetype i = 0; i < units; ++i) out[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  return text;
}

int StoredFrame::RecordCount() const { return static_cast<int>(payload.size() / PickRecord::kSize); }

// Macros, so that the literals join at compile time and the old and the current schema share one
// text for the table. Inspect compares the SQL that SQLite stores with what these strings make, so
// even a change of spacing inside a statement would turn existing journals into FileKind::Foreign.
#define VENNOR_FRAME_TABLE_SQL                                                                                 \
  "CREATE TABLE IF NOT EXISTS frame(id INTEGER PRIMARY KEY, day TEXT NOT NULL, at_ms INTEGER NOT NULL,"        \
  " kind INTEGER NOT NULL, list_id INTEGER NOT NULL, payload BLOB NOT NULL);"                                   \
  "CREATE INDEX IF NOT EXISTS frame_by_day ON frame(day, id);"
// The one thing the current schema has beyond the frames-only one: running kKindIndexSql on a
// frames-only file gives the tables and indexes of kSchemaSql. The version number is not part of
// these strings.
#define VENNOR_KIND_INDEX_SQL "CREATE INDEX IF NOT EXISTS frame_by_kind ON frame(day, kind, id);"
const char* const kFramesOnlySchemaSql = VENNOR_FRAME_TABLE_SQL;
const char* const kSchemaSql = VENNOR_FRAME_TABLE_SQL VENNOR_KIND_INDEX_SQL;
const char* const kKindIndexSql = VENNOR_KIND_INDEX_SQL;
#undef VENNOR_FRAME_TABLE_SQL
#undef VENNOR_KIND_INDEX_SQL

namespace {

// Low byte first whatever the host: 300 is stored as 2C 01 00 00. Fields reads it back in the same
// order.
void PutU32(QByteArray& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

// A field is its length in four bytes, then its bytes: "ab" becomes 02 00 00 00 61 62. Fields
// carry no name or type, so encoder and decoder must agree on their order.
void PutField(QByteArray& out, const QByteArray& bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// At most kMaxFieldBytes of UTF-8, cut before a character that would not fit whole.
void PutText(QByteArray& out, const QString& text) {
  QByteArray utf8 = text.toUtf8();
  if (utf8.size() > kMaxFieldBytes) {
    // utf8.at(end) is the first byte to be cut off. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back to that character's lead byte, which goes too.
    // If the limit falls on the third byte of a three-byte character, end moves back by two.
    qsizetype end = kMaxFieldBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8.at(end)) & 0xc0) == 0x80) --end;
    utf8.truncate(end);
  }
  PutField(out, utf8);
}

// Eight bytes in all: the length 4, then the value. The fixed length lets Fields::Number tell a
// number from a field of another size.
void PutNumber(QByteArray& out, std::uint32_t v) {
  PutU32(out, 4);
  PutU32(out, v);
}

// Reads a field list: exactly `count` fields, nothing after them.
class Fields {
 public:
  // Keeps views into `bytes`, not copies, so the array must outlive this object. An early return
  // leaves m_ok false with fewer than `count` fields, so Text and Number may be called only after
  // Ok() has said true.
  Fields(const QByteArray& bytes, int count) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
      if (size - at < 4) return;
      const std::uint32_t n = p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
      at += 4;
      // The length is compared with what is left, before `at` moves, so a damaged length close to
      // 2^32 cannot carry the position past the end.
      if (n > static_cast<std::uint64_t>(size - at)) return;
      m_fields.push_back(QByteArrayView(bytes.constData() + at, static_cast<qsizetype>(n)));
      at += n;
    }
    // Bytes after the last field make the list invalid. With count 1, 02 00 00 00 61 62 takes `at`
    // to 4 and then 6, the size; a seventh byte would be refused.
    m_ok = at == size;
  }
  bool Ok() const { return m_ok; }
  QString Text(int i) const { return QString::fromUtf8(m_fields[static_cast<std::size_t>(i)]); }
  // False when the field is not 4 bytes.
  bool Number(int i, std::uint32_t* v) const {
    const QByteArrayView f = m_fields[static_cast<std::size_t>(i)];
    if (f.size() != 4) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
    *v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return true;
  }

 private:
  std::vector<QByteArrayView> m_fields;
  bool m_ok = false;
};

// The stale bits, four index changes, then the labels, in EncodePass's order. DecodePass finds the
// first label at field 5 for the same reason.
constexpr int kPassFields = 1 + 4 + kStatusLabelCount;
// Four texts, the rank at field 4, then four more texts, as EncodeAlert writes them.
constexpr int kAlertFields = 9;

// Relies on Login being the lowest value and Replay the highest. An event numbered after Replay
// would be refused by both DecodeEvent and BadRow until this range is widened.
bool IsSessionEvent(std::int64_t value) {
  return value >= static_cast<int>(SessionEvent::Login) && value <= static_cast<int>(SessionEvent::Replay);
}

}  // namespace

// Only the detail goes into the payload; DecodeEvent takes the time and the event itself from the
// row's at_ms and list_id columns.
QByteArray EncodeEvent(const EventEntry& entry) {
  QByteArray out;
  PutText(out, entry.detail);
  return out;
}

QByteArray EncodePass(const PassEntry& entry) {
  QByteArray out;
  PutNumber(out, entry.staleSources);
  // The float's bits are stored rather than a decimal text, so DecodePass gets back exactly the
  // same value, a NaN or a negative zero included.
  for (float change : entry.indexChange) PutNumber(out, std::bit_cast<std::uint32_t>(change));
  for (const QString& label : entry.labels) PutText(out, label);
  return out;
}

// The field order is the stored format: a field moved or added here makes rows already in a file
// decode wrongly or not at all, unless the schema version tells them apart.
QByteArray EncodeAlert(const AlertEntry& entry) {
  QByteArray out;
  for (const QString* text : {&entry.rule, &entry.code, &entry.name, &entry.listTitle}) PutText(out, *text);
  // A negative rank survives the trip through unsigned: -1 is stored as FF FF FF FF, and
  // DecodeAlert's cast through int32 makes it -1 again.
  PutNumber(out, static_cast<std::uint32_t>(entry.rank));
  for (const QString* text : {&entry.price, &entry.change, &entry.summary, &entry.body}) PutText(out, *text);
  return out;
}

// For an event row the list_id column holds the SessionEvent value, so it is range-checked before
// the cast to the enum. On false, *out is untouched.
bool DecodeEvent(const StoredFrame& row, EventEntry* out) {
  if (row.kind != kEventKind || !IsSessionEvent(row.listId)) return false;
  const Fields f(row.payload, 1);
  if (!f.Ok()) return false;
  out->atMs = row.atMs;
  out->event = static_cast<SessionEvent>(row.listId);
  out->detail = f.Text(0);
  return true;
}

bool DecodePass(const StoredFrame& row, PassEntry* out) {
  if (row.kind != kPassKind || row.listId != 0) return false;
  const Fields f(row.payload, kPassFields);
  if (!f.Ok()) return false;
  // Filled aside and moved out at the end, so a field of the wrong size halfway through leaves
  // *out as it was.
  PassEntry e;
  e.atMs = row.atMs;
  std::uint32_t v = 0;
  if (!f.Number(0, &v)) return false;
  e.staleSources = v;
  for (int i = 0; i < 4; ++i) {
    if (!f.Number(1 + i, &v)) return false;
    e.indexChange[static_cast<std::size_t>(i)] = std::bit_cast<float>(v);
  }
  for (int i = 0; i < kStatusLabelCount; ++i) e.labels[static_cast<std::size_t>(i)] = f.Text(5 + i);
  *out = std::move(e);
  return true;
}

// List id 0 is accepted as well as the known lists: an alert need not belong to a list. A pass, in
// contrast, must have 0.
bool DecodeAlert(const StoredFrame& row, AlertEntry* out) {
  if (row.kind != kAlertKind || (row.listId != 0 && (row.listId < kFirstListId || row.listId >= kFirstListId + kListCount)))
    return false;
  const Fields f(row.payload, kAlertFields);
  std::uint32_t rank = 0;
  if (!f.Ok() || !f.Number(4, &rank)) return false;
  AlertEntry e;
  e.atMs = row.atMs;
  e.listId = row.listId;
  e.rule = f.Text(0);
  e.code = f.Text(1);
  e.name = f.Text(2);
  e.listTitle = f.Text(3);
  e.rank = static_cast<int>(static_cast<std::int32_t>(rank));
  e.price = f.Text(5);
  e.change = f.Text(6);
  e.summary = f.Text(7);
  e.body = f.Text(8);
  *out = std::move(e);
  return true;
}

QString ReadFaultText(ReadFault fault) {
  switch (fault) {
    case ReadFault::None: return QString();
    case ReadFault::Missing: return QStringLiteral("没有日志");
    case ReadFault::Empty: return QStringLiteral("日志为空");
    case ReadFault::Newer: return QStringLiteral("日志版本较新");
    case ReadFault::Foreign: return QStringLiteral("不是日志文件");
    case ReadFault::Damaged: return QStringLiteral("日志损坏");
    case ReadFault::Busy: return QStringLiteral("日志被占用");
    case ReadFault::Unreadable: return QStringLiteral("无法读取日志");
    case ReadFault::Cancelled: return QStringLiteral("已取消");
    case ReadFault::TooSlow: return QStringLiteral("日志读取超时");
  }
  // The switch has no default, so a value without a case of its own ends here with the general
  // text.
  return QStringLiteral("无法读取日志");
}

// The expression below derives a row's Beijing day from its time: at_ms 57600000 is 16:00 UTC on
// 1970-01-01; adding 28800000 gives 86400 seconds, hence 1970-01-02. A time that is no integer or
// lies outside the bounds falls back to the stored day. SQL cannot see the C++ constant, so this
// assertion ties the two.
static_assert(kBeijingOffsetSeconds == 28800, "kRowDaySql adds Beijing's offset as 28800000 ms");
// The bounds are the first millisecond of 0001-01-01 and of 10000-01-01 in Beijing time.
const char* const kRowDaySql =
    "(CASE WHEN typeof(at_ms) = 'integer' AND at_ms >= -62135625600000 AND at_ms < 253402272000000"
    " THEN coalesce(strftime('%Y-%m-%d', (at_ms + 28800000) / 1000.0, 'unixepoch'), day) ELSE day END)";

Database::~Database() { Close(); }

// The progress handler holds a raw pointer to the Deadline. Moving the unique_ptr along with the
// connection keeps that object at its address, so the handler need not be set again. The old
// connection is closed before its Deadline is released.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Close();
    m_db = other.m_db;
    other.m_db = nullptr;
    m_deadline = std::move(other.m_deadline);
  }
  return *this;
}

void Database::Close() {
  // sqlite3_close_v2 also accepts a connection with statements still open and frees it once they
  // are finalized. Setting m_db to null makes a second Close harmless, which Open and the
  // destructor rely on.
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

// Returns the first name that exists and is not a regular file, or an empty string. lstat does not
// follow links, so a symbolic link counts as not regular, even one to a regular file. A name that
// lstat cannot find passes, since the companions need not exist.
QString NotRegularFile(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const QString name = path + QLatin1String(suffix);
    struct stat st {};
    if (::lstat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return name;
  }
  return QString();
}

// Can be called again on an open Database: the old connection goes first. An odd file gives
// SQLITE_CANTOPEN like other open failures; *notRegular is what tells them apart.
int Database::Open(const QString& path, int flags, bool* notRegular, QString* error) {
  Close();
  *notRegular = false;
  const QString odd = NotRegularFile(path);
  if (!odd.isEmpty()) {
    *notRegular = true;
    if (error) *error = QStringLiteral("%1 is not a regular file").arg(odd);
    return SQLITE_CANTOPEN;
  }
  // The check above and this open are two steps; SQLITE_OPEN_NOFOLLOW has SQLite itself refuse a
  // symbolic link at the moment it opens the file.
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle in m_db. It supplies the message here and is released
    // by the next Close.
    if (error) *error = ErrorText(m_db, rc);
    return rc;
  }
  // Nothing in the file runs: no triggers, no views, no functions from the schema, no writes
  // that could damage the file through its own structure.
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // A longer value makes the statement fail with SQLITE_TOOBIG instead of being loaded. Inspect
  // takes that as another program's file, FaultOf as damage.
  sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  // Kept when it exists already, so a clock given by SetClock before Open, or before a second
  // Open, stays in use.
  if (!m_deadline) m_deadline = std::make_unique<Deadline>();
  // SQLite calls this about every 1000 steps of its virtual machine. A result of 1 ends the
  // running statement with SQLITE_INTERRUPT, both when the time is up and on a stop request;
  // FaultOf tells the two apart by the token.
  sqlite3_progress_handler(m_db, 1000, [](void* p) -> int {
    const auto* d = static_cast<Deadline*>(p);
    return d->clock->SteadyMs() > d->atSteadyMs || d->stop.stop_requested() ? 1 : 0;
  }, m_deadline.get());
  return SQLITE_OK;
}

// The budget runs from now and covers whatever the connection does until the next call; it is not
// per statement. With 10 s allowed at steady time 5000 ms, statements are interrupted after 15000.
// The stop token is replaced as well, so a call without one drops the earlier token.
void Database::Allow(std::chrono::milliseconds budget, std::stop_token stop) {
  if (!m_deadline) return;
  m_deadline->atSteadyMs = m_deadline->clock->SteadyMs() + budget.count();
  m_deadline->stop = std::move(stop);
}

// Only the address is kept, so the clock must outlive this Database and whatever it is moved into.
// Creating the Deadline here lets it be called before Open.
void Database::SetClock(Clock& clock) {
  if (!m_deadline) m_deadline = std::make_unique<Deadline>();
  m_deadline->clock = &clock;
}

// SQLite's extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and
// 267 & 0xff is 11, SQLITE_CORRUPT.
bool IsNotADatabase(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

namespace {

using SchemaRows = std::vector<std::array<QByteArray, 4>>;

// sqlite_master's rows (type, name, tbl_name, sql) in a fixed order, at most 64 of them.
int SchemaOf(sqlite3* db, SchemaRows* rows) {
  rows->clear();
  Statement s(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name LIMIT 65");
  int rc = s.PrepareResult();
  while (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    std::array<QByteArray, 4> row;
    // A NULL column comes out as an empty array: the sql of an index SQLite made by itself is
    // NULL. Both sides of the comparison in Inspect are read this way.
    for (int i = 0; i < 4; ++i)
      row[static_cast<std::size_t>(i)] = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), i)), sqlite3_column_bytes(s.get(), i));
    rows->push_back(std::move(row));
    rc = SQLITE_OK;
  }
  // Reaching the end is success for the caller. On another code the rows read so far stay in *rows
  // and must not be used.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A name from another program's schema as a message may show it: printable, and short.
QString ShownName(const QByteArray& utf8) {
  QString name = QString::fromUtf8(utf8.left(64));
  // isPrint refuses control, format and unassigned characters but lets separators through; the
  // line and paragraph separators are tested by themselves, as either could break a one-line
  // message.
  for (QChar& c : name)
    if (!c.isPrint() || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph) c = QChar(u'?');
  return utf8.size() > 64 ? name + QStringLiteral("...") : name;
}

// What `sql` makes, from a database in memory.
SchemaRows SchemaMadeBy(const char* sql) {
  SchemaRows r;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
    SchemaOf(db, &r);
  // The statement inside SchemaOf is finalized by the time it returns, so plain sqlite3_close
  // succeeds. It also takes the handle of a failed open, or null.
  sqlite3_close(db);
  return r;
}

// The schema a journal of `version` holds.
const SchemaRows& OurSchema(std::int64_t version) {
  // Built once, at the first call, and read-only from then on. Having SQLite run our own SQL gives
  // the rows exactly as it stores them, so no second copy of the schema has to be kept in step.
  static const SchemaRows current = SchemaMadeBy(kSchemaSql);
  static const SchemaRows framesOnly = SchemaMadeBy(kFramesOnlySchemaSql);
  // The local-day and frames-only versions have the same tables and differ only in the version
  // number. Inspect has refused unknown versions before it asks.
  return version == kSchemaVersion ? current : framesOnly;
}

}  // namespace

// Decides from the application id, the schema and the user version, in an order that matters:
// Empty before Foreign, Newer before the schema is compared. Reads only, within ten seconds. *code
// is set only when a query fails, *version only when all three succeed.
FileKind Inspect(Database& database, int* version, QString* error, int* code) {
  sqlite3* db = database.get();
  database.Allow(std::chrono::seconds(10));
  std::int64_t appId = 0, userVersion = 0;
  SchemaRows schema;
  int rc = SQLITE_OK;
  if (!QueryInt(db, "PRAGMA application_id", &appId, &rc) || (rc = SchemaOf(db, &schema)) != SQLITE_OK ||
      !QueryInt(db, "PRAGMA user_version", &userVersion, &rc)) {
    if (error) *error = ErrorText(db, rc);
    if (code) *code = rc;
    // A value longer than any we write: not ours.
    if ((rc & 0xff) == SQLITE_TOOBIG) return FileKind::Foreign;
    // Damage and a non-database file are told apart from faults that may pass, such as a busy
    // file, because the two lead to different treatment.
    return IsNotADatabase(rc) ? FileKind::NotAJournal : FileKind::Unreadable;
  }
  if (version) *version = static_cast<int>(userVersion);
  // Both conditions are needed: an application id of 0 is SQLite's default, so a file with tables
  // and no id is someone else's and goes on to Foreign below.
  if (appId == 0 && schema.empty()) return FileKind::Empty;
  if (appId != kApplicationId) {
    if (error) *error = QStringLiteral("another program's database");
    return FileKind::Foreign;
  }
  // Must come before the schema comparison: a newer journal may well have tables unknown here, and
  // would otherwise be called Foreign.
  if (userVersion > kSchemaVersion) return FileKind::Newer;
  if (userVersion != kSchemaVersion && userVersion != kFramesOnlySchemaVersion && userVersion != kLocalDaySchemaVersion) {
    if (error) *error = QStringLiteral("schema version %1").arg(userVersion);
    return FileKind::Foreign;
  }
  if (schema != OurSchema(userVersion)) {
    if (error) {
      QStringList names;
      for (const auto& row : schema) names << ShownName(row[0] + ' ' + row[1]);
      *error = QStringLiteral("its schema is not the journal's: %1").arg(names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(", ")));
    }
    return FileKind::Foreign;
  }
  // Nothing in the schema shows that the days were filed by the machine's local date; only the
  // version does. Readers then compute each row's day with kRowDaySql.
  if (userVersion == kLocalDaySchemaVersion) return FileKind::LocalDays;
  return userVersion == kFramesOnlySchemaVersion ? FileKind::FramesOnly : FileKind::Journal;
}

std::unique_ptr<JournalReader> JournalReader::Open(const QString& path, QString* error, ReadFault* fault) {
  ReadFault ignored = ReadFault::None;
  // Lets the rest write *fault without testing for null each time.
  if (!fault) fault = &ignored;
  *fault = ReadFault::None;
  struct stat st {};
  // Looked at first so that a missing file gets its own fault; a read-only open would report it
  // only as one that cannot be opened.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (error) *error = QStringLiteral("no journal at %1").arg(path);
    *fault = ReadFault::Missing;
    return nullptr;
  }
  Database db;
  bool notRegular = false;
  QString why;
  const int rc = db.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &notRegular, &why);
  if (rc != SQLITE_OK) {
    if (error) *error = notRegular ? QStringLiteral("cannot read the journal: %1").arg(why) : QStringLiteral("cannot open %1: %2").arg(path, why);
    *fault = IsNotADatabase(rc) ? ReadFault::Damaged : ReadFault::Unreadable;
    return nullptr;
  }
  // A window may be in the middle of a write: wait for it rather than fail.
  sqlite3_busy_timeout(db.get(), 5000);
  // sqlite3_open_v2 hardly reads the file, so a damaged or locked one often shows itself only in
  // Inspect's first query.
  int version = 0, code = SQLITE_OK;
  FileKind kind = Inspect(db, &version, &why, &code);
  if (kind == FileKind::Unreadable && ((code & 0xff) == SQLITE_READONLY || (code & 0xff) == SQLITE_CANTOPEN) &&
      ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0) {
    // In a folder this process cannot write, SQLite cannot make the shared-memory file a reader
    // of a write-ahead log needs: the file is read as it stands, without the log.
    const QString uri = QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")) +
                        QStringLiteral("?immutable=1");
    // A separate message: should the second open fail, `kind`, `code` and `why` still describe the
    // first failure, and that is what is reported. The path in the URI is percent-encoded because
    // a "?" or "#" in a folder name would otherwise end it early.
    QString why2;
    if (db.Open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, &notRegular, &why2) == SQLITE_OK) {
      kind = Inspect(db, &version, &why, &code);
    }
  }
  switch (kind) {
    case FileKind::Journal:
    case FileKind::FramesOnly:
    case FileKind::LocalDays:
      // The reader takes the connection over, with its deadline. The version goes along because
      // ReadPiece accepts the session's entries only in files new enough to hold them.
      return std::unique_ptr<JournalReader>(new JournalReader(std::move(db), kind == FileKind::LocalDays, version));
    case FileKind::Newer:
      if (error) *error = QStringLiteral("%1 has journal schema version %2, newer than this program's %3").arg(path).arg(version).arg(kSchemaVersion);
      *fault = ReadFault::Newer;
      return nullptr;
    case FileKind::Empty:
      if (error) *error = QStringLiteral("%1 holds no journal yet").arg(path);
      *fault = ReadFault::Empty;
      return nullptr;
    case FileKind::Unreadable:
      if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, why);
      *fault = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED ? ReadFault::Busy : ReadFault::Unreadable;
      return nullptr;
    case FileKind::NotAJournal:
      if (error) *error = QStringLiteral("%1 is not a Vennor journal%2").arg(path, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')'));
      *fault = ReadFault::Damaged;
      return nullptr;
    case FileKind::NotRegular:
      if (error) *error = QStringLiteral("cannot read the journal: %1 is not a regular file").arg(path);
      *fault = ReadFault::Unreadable;
      return nullptr;
    default:
      if (error) *error = QStringLiteral("%1 is not a Vennor journal%2").arg(path, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')'));
      *fault = ReadFault::Foreign;
      return nullptr;
  }
}

// On a fault it sets *error and returns the days found so far, so an empty list or a short one
// does not by itself say that the read was complete.
std::vector<QString> JournalReader::Days(QString* error) {
  std::vector<QString> days;
  m_db.Allow(kLongRead);
  // With stored Beijing days the frame_by_day index can answer this. For local days each row's day
  // is computed, which takes a walk through the whole table, hence the long budget.
  const std::string sql = m_localDays ? std::string("SELECT DISTINCT ") + kRowDaySql + " FROM frame ORDER BY 1"
                                      : std::string("SELECT DISTINCT day FROM frame ORDER BY day");
  Statement s(m_db.get(), sql.c_str());
  int rc = s.PrepareResult();
  while (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    // Only dates: a row that holds something else in its day is never one to read.
    if (sqlite3_column_type(s.get(), 0) == SQLITE_TEXT && sqlite3_column_bytes(s.get(), 0) == 10) {
      const QString day = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)), 10);
      if (IsDay(day)) days.push_back(day);
    }
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE && error) *error = ErrorText(m_db.get(), rc);
  return days;
}

namespace {

constexpr auto kShortRead = std::chrono::seconds(10);  // a piece of a day

// What is wrong with the row `s` stands on as a row the writer stores; empty when nothing.
// Types and sizes are looked at before anything is copied. `entries`: the session's entries
// are rows of this file too.
QString BadRow(sqlite3_stmt* s, bool entries) {
  // SQLite lets an INTEGER column hold other types, so the declared types prove nothing. The
  // positions are fixed: each SELECT that goes through EachFrame must name id, at_ms, kind,
  // list_id and payload in this order.
  for (int i = 0; i < 4; ++i)
    if (sqlite3_column_type(s, i) != SQLITE_INTEGER) return QStringLiteral("column %1 is not an integer").arg(i + 1);
  if (sqlite3_column_type(s, 4) != SQLITE_BLOB) return QStringLiteral("its payload is not a blob");
  // Kept in 64 bits for the tests below. EachFrame narrows both to 32 bits afterwards, when they
  // are known to be in range; narrowed first, 2^32 + 2001 would pass for 2001.
  const std::int64_t kind = sqlite3_column_int64(s, 2), listId = sqlite3_column_int64(s, 3);
  const int bytes = sqlite3_column_bytes(s, 4);
  if (kind == kListFrameKind) {
    if (listId < kFirstListId || listId >= kFirstListId + kListCount) return QStringLiteral("list id %1").arg(listId);
    // An empty payload passes: 0 is a multiple of the record size, and a list may hold nothing.
    if (bytes % PickRecord::kSize != 0 || bytes > kSlotRecords * PickRecord::kSize) return QStringLiteral("a list of %1 bytes").arg(bytes);
  } else if (kind == kNoticeFrameKind) {
    if (listId != 0) return QStringLiteral("a notice with list id %1").arg(listId);
    if (bytes % 2 != 0 || bytes > kMaxPayloadBytes) return QStringLiteral("a notice of %1 bytes").arg(bytes);
  } else if (entries && (kind == kEventKind || kind == kPassKind || kind == kAlertKind)) {
    if (bytes > kMaxPayloadBytes) return QStringLiteral("an entry of %1 bytes").arg(bytes);
    const bool listOk = kind == kEventKind  ? IsSessionEvent(listId)
                        : kind == kPassKind ? listId == 0
                                            : listId == 0 || (listId >= kFirstListId && listId < kFirstListId + kListCount);
    if (!listOk) return QStringLiteral("an entry of kind %1 with list id %2").arg(kind).arg(listId);
    // The payload's fields are looked at when it is decoded.
  } else {
    return QStringLiteral("kind %1").arg(kind);
  }
  return QString();
}

// Steps `s` (bound already) and hands each row on until `each` returns false. A row that is
// not one the writer stores ends the read with SQLITE_MISMATCH and `why` set.
int EachFrame(sqlite3_stmt* s, bool entries, const std::function<bool(const StoredFrame&)>& each, QString* why) {
  // One StoredFrame serves all rows, so `each` must copy what it wants to keep beyond its call.
  StoredFrame f;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const QString bad = BadRow(s, entries);
    if (!bad.isEmpty()) {
      *why = QStringLiteral("row %1 is not a frame this program writes: %2").arg(sqlite3_column_int64(s, 0)).arg(bad);
      return SQLITE_MISMATCH;
    }
    f.id = sqlite3_column_int64(s, 0);
    f.atMs = sqlite3_column_int64(s, 1);
    f.kind = static_cast<std::int32_t>(sqlite3_column_int64(s, 2));
    f.listId = static_cast<std::int32_t>(sqlite3_column_int64(s, 3));
    // SQLite returns null for a blob of no bytes, and its pointer holds only until the next step;
    // the payload is therefore copied, or left empty.
    const void* blob = sqlite3_column_blob(s, 4);
    const int bytes = sqlite3_column_bytes(s, 4);
    f.payload = blob ? QByteArray(static_cast<const char*>(blob), bytes) : QByteArray();
    // A caller that has seen enough is not a fault: SQLITE_DONE makes the read look completed.
    if (!each(f)) return SQLITE_DONE;
  }
  return rc;
}

// The rows of the frames' kinds only: the session's entries are passed over, and any other
// kind is still read (and refused as a row the writer never makes).
constexpr const char* kFramesOnly = " AND kind NOT IN (2001, 2002, 2003)";
static_assert(kEventKind == 2001 && kPassKind == 2002 && kAlertKind == 2003, "kFramesOnly names the entries' kinds");

// SQLITE_MISMATCH is the code EachFrame returns for a row BadRow refuses, so it counts as damage
// here.
ReadFault FaultOf(int rc, const std::stop_token& stop) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_INTERRUPT) return stop.stop_requested() ? ReadFault::Cancelled : ReadFault::TooSlow;
  if (primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG || IsNotADatabase(rc)) return ReadFault::Damaged;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return ReadFault::Busy;
  return ReadFault::Unreadable;
}

}  // namespace

const char* JournalReader::DayColumn() const { return m_localDays ? kRowDaySql : "day"; }

bool JournalReader::ReadDay(const QString& day, std::int32_t listId, const std::function<bool(const StoredFrame&)>& each,
                            QString* error) {
  // List id 0 means the frames of every list and the notices; another value means that list's
  // frames alone. The parameters are numbered, so their order in the text is free, and ?2 and ?3
  // are bound only when the text has them.
  const std::string sql = std::string("SELECT id, at_ms, kind, list_id, payload FROM frame WHERE ") + DayColumn() +
                          (listId != 0 ? " = ?1 AND kind = ?3 AND list_id = ?2 ORDER BY id" : std::string(" = ?1") + kFramesOnly + " ORDER BY id");
  Statement s(m_db.get(), sql.c_str());
  m_db.Allow(kLongRead);
  int rc = s.PrepareResult();
  QString why;
  if (rc == SQLITE_OK) {
    const QByteArray dayUtf8 = day.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, since dayUtf8 is gone before the statement is.
    sqlite3_bind_text(s.get(), 1, dayUtf8.constData(), static_cast<int>(dayUtf8.size()), SQLITE_TRANSIENT);
    if (listId != 0) {
      sqlite3_bind_int(s.get(), 2, listId);
      sqlite3_bind_int(s.get(), 3, kListFrameKind);
    }
    rc = EachFrame(s.get(), false, each, &why);
  }
  if (rc != SQLITE_DONE) {
    // `why` is set only for a refused row. SQLite knows nothing of that refusal, so its own
    // message would not explain it.
    if (error) *error = why.isEmpty() ? ErrorText(m_db.get(), rc) : why;
    return false;
  }
  return true;
}

bool JournalReader::ReadDayAfter(const QString& day, std::int64_t afterId, int limit, std::vector<StoredFrame>* out,
                                 QString* error) {
  return ReadPiece(day, afterId, limit, 0, true, out, error, nullptr, {});
}

bool JournalReader::ReadEntriesAfter(const QString& day, std::int64_t afterId, int limit, std::int32_t kind,
                                     std::vector<StoredFrame>* out, QString* error, ReadFault* fault, std::stop_token stop) {
  return ReadPiece(day, afterId, limit, kind, false, out, error, fault, std::move(stop));
}

// Reads up to `limit` rows with ids above afterId, so a caller walks a day by passing the last id
// it got. With ids 7, 9 and 12 and a limit of 2, afterId 0 gives 7 and 9, then afterId 9 gives 12.
// On failure *out may hold the rows before the fault.
bool JournalReader::ReadPiece(const QString& day, std::int64_t afterId, int limit, std::int32_t kind, bool framesOnly,
                              std::vector<StoredFrame>* out, QString* error, ReadFault* fault, std::stop_token stop) {
  out->clear();
  if (fault) *fault = ReadFault::None;
  // The progress handler runs only every so many steps, so a short read could finish without
  // noticing a stop that was asked for before it began.
  if (stop.stop_requested()) {
    if (error) *error = ReadFaultText(ReadFault::Cancelled);
    if (fault) *fault = ReadFault::Cancelled;
    return false;
  }
  // A version 1 file has no index on the Beijing day: the rows are walked by id from `afterId`,
  // so the pieces of a day together read the table once.
  std::string sql = std::string("SELECT id, at_ms, kind, list_id, payload FROM frame WHERE ") +
                    (m_localDays ? std::string("id > ?2 AND ") + kRowDaySql + " = ?1" : std::string("day = ?1 AND id > ?2"));
  // A given kind wins over framesOnly. With neither, frames and entries come back together in id
  // order, the order in which they were stored.
  if (kind != 0) sql += " AND kind = ?4";
  else if (framesOnly) sql += kFramesOnly;
  sql += " ORDER BY id LIMIT ?3";
  Statement s(m_db.get(), sql.c_str());
  m_db.Allow(kShortRead, stop);
  int rc = s.PrepareResult();
  QString why;
  if (rc == SQLITE_OK) {
    const QByteArray dayUtf8 = day.toUtf8();
    sqlite3_bind_text(s.get(), 1, dayUtf8.constData(), static_cast<int>(dayUtf8.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.get(), 2, afterId);
    sqlite3_bind_int(s.get(), 3, limit);
    if (kind != 0) sqlite3_bind_int(s.get(), 4, kind);
    // In a file older than kSchemaVersion the session's kinds are not expected, so `entries` is
    // false and such a row is refused as damage rather than handed on.
    rc = EachFrame(s.get(), !framesOnly && m_version >= kSchemaVersion, [out](const StoredFrame& f) {
      out->push_back(f);
      return true;
    }, &why);
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = why.isEmpty() ? ErrorText(m_db.get(), rc) : why;
    // A refused row is damage whatever its code; the other codes go through FaultOf, which needs
    // the token to tell a cancelled read from a slow one.
    if (fault) *fault = why.isEmpty() ? FaultOf(rc, stop) : ReadFault::Damaged;
    return false;
  }
  return true;
}

}  // namespace journal
