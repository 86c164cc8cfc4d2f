#include "journal/Journal.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "platform/Log.h"
#include "settings/Settings.h"

namespace {

using journal::Database;
using journal::FileKind;

// What the trader reads in the status strip for a fault that stopped the journal.
QString ProblemOf(int rc, int systemErrno) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_FULL || systemErrno == ENOSPC || systemErrno == EFBIG || systemErrno == EDQUOT)
    return QStringLiteral("磁盘已满");
  if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || systemErrno == EROFS ||
      systemErrno == EACCES || systemErrno == EPERM)
    return QStringLiteral("文件夹不可写");
  return QStringLiteral("无法写入");
}

QString SqliteText(sqlite3* db, int rc) {
  QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + QStringLiteral(" [%1]").arg(db ? sqlite3_extended_errcode(db) : rc);
  const int sys = db ? sqlite3_system_errno(db) : 0;
  if (sys != 0) text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(sys)));
  return text;
}

// The writer thread's side: the lock, the database and what it last wrote for each list.
class Writer {
 public:
  enum class Opened { Ready, OtherWriter, Newer, Failed };

  explicit Writer(const JournalOptions& options) : m_options(options) {}
  ~Writer() {
    sqlite3_finalize(m_insert);
    m_db.Close();
    if (m_lockFd >= 0) ::close(m_lockFd);  // releases the writer lock
  }

  QString problem;  // Failed or a failed Write: what the trader reads
  QString detail;   // and what the log says

  Opened Open() {
    const QString& path = m_options.path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return Fail(QStringLiteral("文件夹不可写"), QStringLiteral("cannot make the folder %1").arg(folder));
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
      const int e = errno;
      return Fail(ProblemOf(SQLITE_CANTOPEN, e), QStringLiteral("cannot open %1: %2").arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(e))));
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(m_lockFd);
      m_lockFd = -1;
      return Opened::OtherWriter;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      sqlite3* raw = nullptr;
      int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
      m_db = Database(raw);
      if (rc != SQLITE_OK) return Fail(ProblemOf(rc, raw ? sqlite3_system_errno(raw) : 0), QStringLiteral("cannot open %1: %2").arg(path, SqliteText(raw, rc)));
      // Readers (vennor-cli) never hold a write for long; a second is plenty.
      sqlite3_busy_timeout(m_db.get(), 1000);
      int version = 0;
      QString why;
      const FileKind kind = journal::Inspect(m_db.get(), &version, &why);
      if (kind == FileKind::Newer) {
        detail = QStringLiteral("%1 has journal schema version %2, newer than this program's %3; it is left as it is and "
                                "this run keeps no journal").arg(path).arg(version).arg(journal::kSchemaVersion);
        m_db.Close();
        return Opened::Newer;
      }
      if (kind == FileKind::Foreign || kind == FileKind::NotAJournal) {
        m_db.Close();
        const QString aside = MoveAside(path);
        if (aside.isEmpty())
          return Fail(QStringLiteral("无法写入"), QStringLiteral("%1 is not a journal and could not be moved aside").arg(path));
        LogLine("journal", QStringLiteral("%1 is not a Vennor journal (%2); moved to %3, a new journal is started")
                               .arg(path, kind == FileKind::Foreign ? QStringLiteral("another program's database") : why, aside));
        continue;
      }
      if (kind == FileKind::Empty && (rc = CreateSchema()) != SQLITE_OK)
        return Fail(ProblemOf(rc, sqlite3_system_errno(m_db.get())), QStringLiteral("cannot set up %1: %2").arg(path, SqliteText(m_db.get(), rc)));
      if ((rc = Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL")) != SQLITE_OK ||
          (rc = sqlite3_prepare_v2(m_db.get(), "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES(?1, ?2, ?3, ?4, ?5)",
                                   -1, &m_insert, nullptr)) != SQLITE_OK)
        return Fail(ProblemOf(rc, sqlite3_system_errno(m_db.get())), QStringLiteral("cannot open %1: %2").arg(path, SqliteText(m_db.get(), rc)));
      return Opened::Ready;
    }
    return Fail(QStringLiteral("无法写入"), QStringLiteral("%1 could not be made a journal").arg(path));
  }

  // Days older than keepDays go; the space is handed back to the file system.
  void Prune() {
    const QString cutoff = QDate::currentDate().addDays(-m_options.keepDays).toString(Qt::ISODate);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), "DELETE FROM frame WHERE day < ?1", -1, &s, nullptr) != SQLITE_OK) return;
    const QByteArray day = cutoff.toUtf8();
    sqlite3_bind_text(s, 1, day.constData(), static_cast<int>(day.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    const int removed = sqlite3_changes(m_db.get());
    if (rc == SQLITE_DONE && removed > 0) {
      Exec("PRAGMA incremental_vacuum");
      LogLine("journal", QStringLiteral("removed %1 frames of days before %2").arg(removed).arg(cutoff));
    }
  }

  enum class Written { Ok, Busy, Fault };
  // One transaction for the batch. Lists whose records did not change are left out.
  template <typename Entries>
  Written Write(const Entries& batch, std::uint64_t* rows) {
    *rows = 0;
    int rc = Exec("BEGIN IMMEDIATE");
    if ((rc & 0xff) == SQLITE_BUSY) return Written::Busy;
    if (rc != SQLITE_OK) return Fault(rc);
    std::map<std::int32_t, QByteArray> last = m_lastRecords;
    for (const auto& e : batch) {
      if (e.kind == kListFrameKind) {
        QByteArray& previous = last[e.listId];
        if (previous == e.payload) continue;
        previous = e.payload;
      }
      if (e.atMs < m_dayStartMs || e.atMs >= m_dayEndMs) SetDay(e.atMs);
      sqlite3_bind_text(m_insert, 1, m_day.constData(), static_cast<int>(m_day.size()), SQLITE_STATIC);
      sqlite3_bind_int64(m_insert, 2, e.atMs);
      sqlite3_bind_int(m_insert, 3, e.kind);
      sqlite3_bind_int(m_insert, 4, e.listId);
      sqlite3_bind_blob(m_insert, 5, e.payload.constData(), static_cast<int>(e.payload.size()), SQLITE_STATIC);
      rc = sqlite3_step(m_insert);
      sqlite3_reset(m_insert);
      if (rc != SQLITE_DONE) return Abandon(rc);
      ++*rows;
    }
    rc = Exec("COMMIT");
    if ((rc & 0xff) == SQLITE_BUSY) {
      Exec("ROLLBACK");
      return Written::Busy;
    }
    if (rc != SQLITE_OK) return Abandon(rc);
    m_lastRecords = std::move(last);
    return Written::Ok;
  }

 private:
  Opened Fail(QString p, QString d) {
    problem = std::move(p);
    detail = std::move(d);
    return Opened::Failed;
  }
  Written Fault(int rc) {
    // SQLite keeps the failed call's errno only for some errors; the thread's errno is still
    // that call's, as nothing else failed since.
    const int lastErrno = errno;
    int sys = sqlite3_system_errno(m_db.get());
    const bool fromThread = sys == 0 && (rc & 0xff) == SQLITE_IOERR;
    if (fromThread) sys = lastErrno;
    problem = ProblemOf(rc, sys);
    detail = SqliteText(m_db.get(), rc);
    if (fromThread && sys != 0) detail += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(sys)));
    return Written::Fault;
  }
  // The error is read before the rollback, which would replace it.
  Written Abandon(int rc) {
    const Written w = Fault(rc);
    if (!sqlite3_get_autocommit(m_db.get())) Exec("ROLLBACK");
    return w;
  }
  int Exec(const char* sql) { return sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr); }

  int CreateSchema() {
    // auto_vacuum must be chosen before the first table exists.
    int rc = Exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL");
    if (rc != SQLITE_OK) return rc;
    const std::string sql =
        "BEGIN IMMEDIATE;"
        "CREATE TABLE IF NOT EXISTS frame(id INTEGER PRIMARY KEY, day TEXT NOT NULL, at_ms INTEGER NOT NULL,"
        " kind INTEGER NOT NULL, list_id INTEGER NOT NULL, payload BLOB NOT NULL);"
        "CREATE INDEX IF NOT EXISTS frame_by_day ON frame(day, id);"
        "PRAGMA application_id = " + std::to_string(journal::kApplicationId) + ";"
        "PRAGMA user_version = " + std::to_string(journal::kSchemaVersion) + ";"
        "COMMIT;";
    rc = Exec(sql.c_str());
    if (rc != SQLITE_OK) Exec("ROLLBACK");
    return rc;
  }

  // Renames the file (and its -wal and -shm companions) to <path>.aside-<time>; the new name, or
  // empty when the rename failed.
  static QString MoveAside(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".aside-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = path + QStringLiteral(".aside-%1-%2").arg(stamp).arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) return QString();
    for (const char* companion : {"-wal", "-shm"}) {
      const QString from = path + QLatin1String(companion);
      if (QFileInfo::exists(from)) ::rename(QFile::encodeName(from).constData(), QFile::encodeName(aside + QLatin1String(companion)).constData());
    }
    return aside;
  }

  void SetDay(std::int64_t atMs) {
    const QDate date = QDateTime::fromMSecsSinceEpoch(atMs).date();
    m_day = date.toString(Qt::ISODate).toUtf8();
    m_dayStartMs = date.startOfDay().toMSecsSinceEpoch();
    m_dayEndMs = date.addDays(1).startOfDay().toMSecsSinceEpoch();
  }

  const JournalOptions& m_options;
  int m_lockFd = -1;
  Database m_db;
  sqlite3_stmt* m_insert = nullptr;
  std::map<std::int32_t, QByteArray> m_lastRecords;
  QByteArray m_day;
  std::int64_t m_dayStartMs = 0, m_dayEndMs = 0;
};

}  // namespace

bool JournalOptions::FromSettings(const Settings& settings, JournalOptions* options) {
  if (settings.Integer(kJournal) == 0) return false;
  JournalOptions o;
  o.path = journal::DefaultJournalPath();
  o.keepDays = static_cast<int>(settings.Integer(kJournalDays));
  *options = o;
  return true;
}

Journal::Journal(JournalOptions options) : m_options(std::move(options)) {}

Journal::~Journal() { Stop(); }

void Journal::Start() {
  if (m_writer.joinable()) return;
  m_accepting = true;
  m_writer = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "journal");
    WriterThread(stop);
  });
}

void Journal::Stop() {
  if (!m_writer.joinable()) return;
  m_writer.request_stop();
  {
    MutexLock lock(m_mutex);  // the writer is either waiting or will see the request
  }
  m_wake.notify_all();
  m_writer.join();
  m_accepting = false;
}

JournalStatus Journal::Status() const {
  MutexLock lock(m_mutex);
  return m_status;
}

void Journal::RecordList(std::int64_t atMs, std::int32_t listId, const std::uint8_t* records, int count) {
  if (!m_accepting.load(std::memory_order_relaxed)) return;
  Offer(Entry{atMs, kListFrameKind, listId,
              QByteArray(reinterpret_cast<const char*>(records), static_cast<qsizetype>(count) * PickRecord::kSize)});
}

void Journal::RecordNotice(std::int64_t atMs, const QString& text) {
  if (!m_accepting.load(std::memory_order_relaxed)) return;
  QByteArray payload(text.size() * 2, Qt::Uninitialized);
  auto* out = reinterpret_cast<std::uint8_t*>(payload.data());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text.at(i).unicode();
    out[2 * i] = static_cast<std::uint8_t>(unit);
    out[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  Offer(Entry{atMs, kNoticeFrameKind, 0, std::move(payload)});
}

void Journal::Offer(Entry&& entry) {
  // A short lock and a copy: no wake-up from here, so the frame's way to the screen never
  // pays for a thread switch. The writer comes by itself (see WriterThread).
  MutexLock lock(m_mutex);
  if (m_queue.size() >= m_options.queueLimit) {
    ++m_status.dropped;
    return;
  }
  m_queue.push_back(std::move(entry));
}

void Journal::WriterThread(std::stop_token stop) {
  Writer writer(m_options);
  auto setState = [this](JournalState state, const QString& problem = QString()) {
    MutexLock lock(m_mutex);
    m_status.state = state;
    m_status.problem = problem;
  };
  // Waits until the next round is due; false once stop has been asked for.
  auto pause = [this, &stop](std::chrono::milliseconds howLong) {
    MutexLock lock(m_mutex);
    return !m_wake.wait_for(lock, stop, howLong, [] { return false; }) && !stop.stop_requested();
  };
  bool toldOtherWriter = false;
  for (;;) {
    const Writer::Opened opened = writer.Open();
    if (opened == Writer::Opened::Ready) break;
    if (opened == Writer::Opened::OtherWriter) {
      // The other window writes what this one would: nothing is queued meanwhile.
      m_accepting = false;
      {
        MutexLock lock(m_mutex);
        m_queue.clear();
      }
      setState(JournalState::OtherWriter);
      if (!toldOtherWriter)
        LogLine("journal", QStringLiteral("another window writes %1; this one takes over when it has gone").arg(m_options.path));
      toldOtherWriter = true;
      if (!pause(m_options.lockRetry)) return;
      continue;
    }
    m_accepting = false;
    {
      MutexLock lock(m_mutex);
      m_queue.clear();
    }
    if (opened == Writer::Opened::Newer) {
      setState(JournalState::Newer);
      LogLine("journal", writer.detail);
    } else {
      setState(JournalState::Stopped, writer.problem);
      LogLine("journal", QStringLiteral("journal stopped: %1").arg(writer.detail));
    }
    return;
  }
  writer.Prune();
  if (toldOtherWriter) LogLine("journal", QStringLiteral("writing %1 now").arg(m_options.path));
  m_accepting = true;
  setState(JournalState::Writing);

  std::vector<Entry> batch, pending;
  std::uint64_t droppedLogged = 0;
  bool last = false;
  while (!last) {
    // Nothing queued at the last write: the next look is after idleLook, so a quiet or slow
    // feed costs about one wake-up per look; a queue that did not empty (a flood) is written
    // every flushEvery. An entry waits at most idleLook before it goes into the file.
    bool queued = !pending.empty();
    if (!queued) {
      MutexLock lock(m_mutex);
      queued = !m_queue.empty();
    }
    last = !pause(queued ? m_options.flushEvery : m_options.idleLook);
    std::uint64_t dropped = 0;
    {
      MutexLock lock(m_mutex);
      batch.swap(m_queue);
      dropped = m_status.dropped;
    }
    if (dropped != droppedLogged) {
      LogLine("journal", QStringLiteral("%1 frames dropped so far: the journal could not keep up").arg(dropped));
      droppedLogged = dropped;
    }
    if (!pending.empty()) {  // a batch that found the file busy goes first
      pending.insert(pending.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      batch.clear();
      batch.swap(pending);
    }
    if (batch.empty()) continue;
    std::uint64_t rows = 0;
    const Writer::Written result = writer.Write(batch, &rows);
    if (result == Writer::Written::Busy) {
      // Kept for the next round, within the queue's bound.
      const std::size_t over = batch.size() > m_options.queueLimit ? batch.size() - m_options.queueLimit : 0;
      batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(over));
      MutexLock lock(m_mutex);
      m_status.dropped += over;
      pending.swap(batch);
      continue;
    }
    if (result == Writer::Written::Fault) {
      m_accepting = false;
      {
        MutexLock lock(m_mutex);
        m_status.dropped += batch.size() + m_queue.size();
        m_queue.clear();
      }
      setState(JournalState::Stopped, writer.problem);
      LogLine("journal", QStringLiteral("journal stopped: %1; the window goes on without it").arg(writer.detail));
      return;
    }
    batch.clear();
    MutexLock lock(m_mutex);
    m_status.written += rows;
  }
}
