#include "journal/JournalFile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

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

}  // namespace

QString DefaultJournalPath() {
  return XdgBaseDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/vennor/journal.sqlite");
}

QString DayOf(std::int64_t atMs) {
  return QDateTime::fromMSecsSinceEpoch(atMs).date().toString(Qt::ISODate);
}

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

Database::~Database() { Close(); }

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Close();
    m_db = other.m_db;
    other.m_db = nullptr;
  }
  return *this;
}

void Database::Close() {
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

FileKind Inspect(sqlite3* db, int* version, QString* error) {
  std::int64_t appId = 0, tables = 0, userVersion = 0;
  int rc = SQLITE_OK;
  if (!QueryInt(db, "PRAGMA application_id", &appId, &rc) || !QueryInt(db, "SELECT count(*) FROM sqlite_master", &tables, &rc) ||
      !QueryInt(db, "PRAGMA user_version", &userVersion, &rc)) {
    if (error) *error = ErrorText(db, rc);
    return FileKind::NotAJournal;
  }
  if (version) *version = static_cast<int>(userVersion);
  if (appId == 0 && tables == 0) return FileKind::Empty;
  if (appId != kApplicationId) return FileKind::Foreign;
  if (userVersion > kSchemaVersion) return FileKind::Newer;
  Statement probe(db, "SELECT id, day, at_ms, kind, list_id, payload FROM frame LIMIT 1");
  rc = probe.PrepareResult();
  if (rc == SQLITE_OK) rc = sqlite3_step(probe.get());
  if ((rc != SQLITE_ROW && rc != SQLITE_DONE) || userVersion != kSchemaVersion) {
    if (error) *error = rc == SQLITE_ROW || rc == SQLITE_DONE ? QStringLiteral("schema version %1").arg(userVersion) : ErrorText(db, rc);
    return FileKind::NotAJournal;
  }
  return FileKind::Journal;
}

std::unique_ptr<JournalReader> JournalReader::Open(const QString& path, QString* error) {
  if (!QFileInfo(path).isFile()) {
    if (error) *error = QStringLiteral("no journal at %1").arg(path);
    return nullptr;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(path, ErrorText(raw, rc));
    return nullptr;
  }
  // A window may be in the middle of a write: wait for it rather than fail.
  sqlite3_busy_timeout(db.get(), 5000);
  int version = 0;
  QString why;
  switch (Inspect(db.get(), &version, &why)) {
    case FileKind::Journal:
      return std::unique_ptr<JournalReader>(new JournalReader(std::move(db)));
    case FileKind::Newer:
      if (error) *error = QStringLiteral("%1 has journal schema version %2, newer than this program's %3").arg(path).arg(version).arg(kSchemaVersion);
      return nullptr;
    case FileKind::Empty:
      if (error) *error = QStringLiteral("%1 holds no journal yet").arg(path);
      return nullptr;
    default:
      if (error) *error = QStringLiteral("%1 is not a Vennor journal%2").arg(path, why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')'));
      return nullptr;
  }
}

std::vector<QString> JournalReader::Days(QString* error) {
  std::vector<QString> days;
  Statement s(m_db.get(), "SELECT DISTINCT day FROM frame ORDER BY day");
  int rc = s.PrepareResult();
  while (rc == SQLITE_OK && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    days.push_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0))));
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE && error) *error = ErrorText(m_db.get(), rc);
  return days;
}

namespace {

// Steps `s` (bound already) and hands each row on as a frame until `each` returns false.
int EachFrame(sqlite3_stmt* s, const std::function<bool(const StoredFrame&)>& each) {
  StoredFrame f;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    f.id = sqlite3_column_int64(s, 0);
    f.atMs = sqlite3_column_int64(s, 1);
    f.kind = sqlite3_column_int(s, 2);
    f.listId = sqlite3_column_int(s, 3);
    const void* blob = sqlite3_column_blob(s, 4);
    const int bytes = sqlite3_column_bytes(s, 4);
    f.payload = blob ? QByteArray(static_cast<const char*>(blob), bytes) : QByteArray();
    if (!each(f)) return SQLITE_DONE;
  }
  return rc;
}

}  // namespace

bool JournalReader::ReadDay(const QString& day, std::int32_t listId, const std::function<bool(const StoredFrame&)>& each,
                            QString* error) {
  Statement s(m_db.get(), listId != 0 ? "SELECT id, at_ms, kind, list_id, payload FROM frame WHERE day = ?1 AND kind = ?3 AND list_id = ?2 ORDER BY id"
                                      : "SELECT id, at_ms, kind, list_id, payload FROM frame WHERE day = ?1 ORDER BY id");
  int rc = s.PrepareResult();
  if (rc == SQLITE_OK) {
    const QByteArray dayUtf8 = day.toUtf8();
    sqlite3_bind_text(s.get(), 1, dayUtf8.constData(), static_cast<int>(dayUtf8.size()), SQLITE_TRANSIENT);
    if (listId != 0) {
      sqlite3_bind_int(s.get(), 2, listId);
      sqlite3_bind_int(s.get(), 3, kListFrameKind);
    }
    rc = EachFrame(s.get(), each);
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = ErrorText(m_db.get(), rc);
    return false;
  }
  return true;
}

bool JournalReader::ReadDayAfter(const QString& day, std::int64_t afterId, int limit, std::vector<StoredFrame>* out,
                                 QString* error) {
  out->clear();
  Statement s(m_db.get(), "SELECT id, at_ms, kind, list_id, payload FROM frame WHERE day = ?1 AND id > ?2 ORDER BY id LIMIT ?3");
  int rc = s.PrepareResult();
  if (rc == SQLITE_OK) {
    const QByteArray dayUtf8 = day.toUtf8();
    sqlite3_bind_text(s.get(), 1, dayUtf8.constData(), static_cast<int>(dayUtf8.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.get(), 2, afterId);
    sqlite3_bind_int(s.get(), 3, limit);
    rc = EachFrame(s.get(), [out](const StoredFrame& f) {
      out->push_back(f);
      return true;
    });
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = ErrorText(m_db.get(), rc);
    return false;
  }
  return true;
}

}  // namespace journal
