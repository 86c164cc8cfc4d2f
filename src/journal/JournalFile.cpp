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

QString ErrorText(sqlite3* db, int rc) {
  return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// The one integer a query gives; false when it fails.
bool QueryInt(sqlite3* db, const char* sql, std::int64_t* out, int* rc) {
  Statement s(db, sql);
  *rc = s.PrepareResult();
  if (*rc != SQLITE_OK) return false;
  *rc = sqlite3_step(s.get());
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

bool IsDay(const QString& text) {
  return text.size() == 10 && QDate::fromString(text, Qt::ISODate).isValid();
}

QString StoredFrame::NoticeText() const {
  const qsizetype units = payload.size() / 2;
  QString text(units, Qt::Uninitialized);
  auto* out = reinterpret_cast<char16_t*>(text.data());
  const auto* in = reinterpret_cast<const std::uint8_t*>(payload.constData());
  for (qsizetype i = 0; i < units; ++i) out[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  return text;
}

int StoredFrame::RecordCount() const { return static_cast<int>(payload.size() / PickRecord::kSize); }

const char* const kSchemaSql =
    "CREATE TABLE IF NOT EXISTS frame(id INTEGER PRIMARY KEY, day TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    " kind INTEGER NOT NULL, list_id INTEGER NOT NULL, payload BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS frame_by_day ON frame(day, id);";

static_assert(kBeijingOffsetSeconds == 28800, "kRowDaySql adds Beijing's offset as 28800000 ms");
// The bounds are the first millisecond of 0001-01-01 and of 10000-01-01 in Beijing time.
const char* const kRowDaySql =
    "(CASE WHEN typeof(at_ms) = 'integer' AND at_ms >= -62135625600000 AND at_ms < 253402272000000"
    " THEN coalesce(strftime('%Y-%m-%d', (at_ms + 28800000) / 1000.0, 'unixepoch'), day) ELSE day END)";

Database::~Database() { Close(); }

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
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

QString NotRegularFile(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const QString name = path + QLatin1String(suffix);
    struct stat st {};
    if (::lstat(QFile::encodeName(name).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return name;
  }
  return QString();
}

int Database::Open(const QString& path, int flags, bool* notRegular, QString* error) {
  Close();
  *notRegular = false;
  const QString odd = NotRegularFile(path);
  if (!odd.isEmpty()) {
    *notRegular = true;
    if (error) *error = QStringLiteral("%1 is not a regular file").arg(odd);
    return SQLITE_CANTOPEN;
  }
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = ErrorText(m_db, rc);
    return rc;
  }
  // Nothing in the file runs: no triggers, no views, no functions from the schema, no writes
  // that could damage the file through its own structure.
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  if (!m_deadline) m_deadline = std::make_unique<Deadline>();
  sqlite3_progress_handler(m_db, 1000, [](void* p) -> int {
    const auto* d = static_cast<Deadline*>(p);
    return std::chrono::steady_clock::now() > d->at || d->stop.stop_requested() ? 1 : 0;
  }, m_deadline.get());
  return SQLITE_OK;
}

void Database::Allow(std::chrono::milliseconds budget, std::stop_token stop) {
  if (!m_deadline) return;
  m_deadline->at = std::chrono::steady_clock::now() + budget;
  m_deadline->stop = std::move(stop);
}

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
    for (int i = 0; i < 4; ++i)
      row[static_cast<std::size_t>(i)] = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), i)), sqlite3_column_bytes(s.get(), i));
    rows->push_back(std::move(row));
    rc = SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A name from another program's schema as a message may show it: printable, and short.
QString ShownName(const QByteArray& utf8) {
  QString name = QString::fromUtf8(utf8.left(64));
  for (QChar& c : name)
    if (!c.isPrint() || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph) c = QChar(u'?');
  return utf8.size() > 64 ? name + QStringLiteral("...") : name;
}

// What kSchemaSql makes, from a database in memory.
const SchemaRows& OurSchema() {
  static const SchemaRows rows = [] {
    SchemaRows r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, kSchemaSql, nullptr, nullptr, nullptr) == SQLITE_OK)
      SchemaOf(db, &r);
    sqlite3_close(db);
    return r;
  }();
  return rows;
}

}  // namespace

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
    return IsNotADatabase(rc) ? FileKind::NotAJournal : FileKind::Unreadable;
  }
  if (version) *version = static_cast<int>(userVersion);
  if (appId == 0 && schema.empty()) return FileKind::Empty;
  if (appId != kApplicationId) {
    if (error) *error = QStringLiteral("another program's database");
    return FileKind::Foreign;
  }
  if (userVersion > kSchemaVersion) return FileKind::Newer;
  if (userVersion != kSchemaVersion && userVersion != kLocalDaySchemaVersion) {
    if (error) *error = QStringLiteral("schema version %1").arg(userVersion);
    return FileKind::Foreign;
  }
  if (schema != OurSchema()) {
    if (error) {
      QStringList names;
      for (const auto& row : schema) names << ShownName(row[0] + ' ' + row[1]);
      *error = QStringLiteral("its schema is not the journal's: %1").arg(names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(", ")));
    }
    return FileKind::Foreign;
  }
  return userVersion == kLocalDaySchemaVersion ? FileKind::LocalDays : FileKind::Journal;
}

std::unique_ptr<JournalReader> JournalReader::Open(const QString& path, QString* error) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (error) *error = QStringLiteral("no journal at %1").arg(path);
    return nullptr;
  }
  Database db;
  bool notRegular = false;
  QString why;
  const int rc = db.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &notRegular, &why);
  if (rc != SQLITE_OK) {
    if (error) *error = notRegular ? QStringLiteral("cannot read the journal: %1").arg(why) : QStringLiteral("cannot open %1: %2").arg(path, why);
    return nullptr;
  }
  // A window may be in the middle of a write: wait for it rather than fail.
  sqlite3_busy_timeout(db.get(), 5000);
  int version = 0, code = SQLITE_OK;
  FileKind kind = Inspect(db, &version, &why, &code);
  if (kind == FileKind::Unreadable && ((code & 0xff) == SQLITE_READONLY || (code & 0xff) == SQLITE_CANTOPEN) &&
      ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0) {
    // In a folder this process cannot write, SQLite cannot make the shared-memory file a reader
    // of a write-ahead log needs: the file is read as it stands, without the log.
    const QString uri = QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")) +
                        QStringLiteral("?immutable=1");
    QString why2;
    if (db.Open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, &notRegular, &why2) == SQLITE_OK) {
      kind = Inspect(db, &version, &why, &code);
    }
  }
  switch (kind) {
    case FileKind::Journal:
    case FileKind::LocalDays:
      return std::unique_ptr<JournalReader>(new JournalReader(std::move(db), kind == FileKind::LocalDays));
    case FileKind::Newer:
      if (error) *error = QStringLiteral("%1 has journal schema version %2, newer than this program's %3").arg(path).arg(version).arg(kSchemaVersion);
      return nullptr;
    case FileKind::Empty:
      if (error) *error = QStringLiteral("%1 holds no journal yet").arg(path);
      return nullptr;
    case FileKind::Unreadable:
      if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, why);
      return nullptr;
    default:
      if (error) *error = QStringLiteral("%1 is not a Vennor journal%2").arg(path, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')'));
      return nullptr;
  }
}

std::vector<QString> JournalReader::Days(QString* error) {
  std::vector<QString> days;
  m_db.Allow(kLongRead);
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

// What is wrong with the row `s` stands on as a frame the writer stores; empty when nothing.
// Types and sizes are looked at before anything is copied.
QString BadRow(sqlite3_stmt* s) {
  for (int i = 0; i < 4; ++i)
    if (sqlite3_column_type(s, i) != SQLITE_INTEGER) return QStringLiteral("column %1 is not an integer").arg(i + 1);
  if (sqlite3_column_type(s, 4) != SQLITE_BLOB) return QStringLiteral("its payload is not a blob");
  const std::int64_t kind = sqlite3_column_int64(s, 2), listId = sqlite3_column_int64(s, 3);
  const int bytes = sqlite3_column_bytes(s, 4);
  if (kind == kListFrameKind) {
    if (listId < kFirstListId || listId >= kFirstListId + kListCount) return QStringLiteral("list id %1").arg(listId);
    if (bytes % PickRecord::kSize != 0 || bytes > kSlotRecords * PickRecord::kSize) return QStringLiteral("a list of %1 bytes").arg(bytes);
  } else if (kind == kNoticeFrameKind) {
    if (listId != 0) return QStringLiteral("a notice with list id %1").arg(listId);
    if (bytes % 2 != 0 || bytes > kMaxPayloadBytes) return QStringLiteral("a notice of %1 bytes").arg(bytes);
  } else {
    return QStringLiteral("kind %1").arg(kind);
  }
  return QString();
}

// Steps `s` (bound already) and hands each row on as a frame until `each` returns false. A row
// that is not a frame ends the read with SQLITE_MISMATCH and `why` set.
int EachFrame(sqlite3_stmt* s, const std::function<bool(const StoredFrame&)>& each, QString* why) {
  StoredFrame f;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const QString bad = BadRow(s);
    if (!bad.isEmpty()) {
      *why = QStringLiteral("row %1 is not a frame this program writes: %2").arg(sqlite3_column_int64(s, 0)).arg(bad);
      return SQLITE_MISMATCH;
    }
    f.id = sqlite3_column_int64(s, 0);
    f.atMs = sqlite3_column_int64(s, 1);
    f.kind = static_cast<std::int32_t>(sqlite3_column_int64(s, 2));
    f.listId = static_cast<std::int32_t>(sqlite3_column_int64(s, 3));
    const void* blob = sqlite3_column_blob(s, 4);
    const int bytes = sqlite3_column_bytes(s, 4);
    f.payload = blob ? QByteArray(static_cast<const char*>(blob), bytes) : QByteArray();
    if (!each(f)) return SQLITE_DONE;
  }
  return rc;
}

}  // namespace

const char* JournalReader::DayColumn() const { return m_localDays ? kRowDaySql : "day"; }

bool JournalReader::ReadDay(const QString& day, std::int32_t listId, const std::function<bool(const StoredFrame&)>& each,
                            QString* error) {
  const std::string sql = std::string("SELECT id, at_ms, kind, list_id, payload FROM frame WHERE ") + DayColumn() +
                          (listId != 0 ? " = ?1 AND kind = ?3 AND list_id = ?2 ORDER BY id" : " = ?1 ORDER BY id");
  Statement s(m_db.get(), sql.c_str());
  m_db.Allow(kLongRead);
  int rc = s.PrepareResult();
  QString why;
  if (rc == SQLITE_OK) {
    const QByteArray dayUtf8 = day.toUtf8();
    sqlite3_bind_text(s.get(), 1, dayUtf8.constData(), static_cast<int>(dayUtf8.size()), SQLITE_TRANSIENT);
    if (listId != 0) {
      sqlite3_bind_int(s.get(), 2, listId);
      sqlite3_bind_int(s.get(), 3, kListFrameKind);
    }
    rc = EachFrame(s.get(), each, &why);
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = why.isEmpty() ? ErrorText(m_db.get(), rc) : why;
    return false;
  }
  return true;
}

bool JournalReader::ReadDayAfter(const QString& day, std::int64_t afterId, int limit, std::vector<StoredFrame>* out,
                                 QString* error) {
  out->clear();
  // A version 1 file has no index on the Beijing day: the rows are walked by id from `afterId`,
  // so the pieces of a day together read the table once.
  const std::string sql = std::string("SELECT id, at_ms, kind, list_id, payload FROM frame WHERE ") +
                          (m_localDays ? std::string("id > ?2 AND ") + kRowDaySql + " = ?1" : std::string("day = ?1 AND id > ?2")) +
                          " ORDER BY id LIMIT ?3";
  Statement s(m_db.get(), sql.c_str());
  m_db.Allow(kShortRead);
  int rc = s.PrepareResult();
  QString why;
  if (rc == SQLITE_OK) {
    const QByteArray dayUtf8 = day.toUtf8();
    sqlite3_bind_text(s.get(), 1, dayUtf8.constData(), static_cast<int>(dayUtf8.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.get(), 2, afterId);
    sqlite3_bind_int(s.get(), 3, limit);
    rc = EachFrame(s.get(), [out](const StoredFrame& f) {
      out->push_back(f);
      return true;
    }, &why);
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = why.isEmpty() ? ErrorText(m_db.get(), rc) : why;
    return false;
  }
  return true;
}

}  // namespace journal
