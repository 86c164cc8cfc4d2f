// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <map>

#include "exchange/BeijingTime.h"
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
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return QStringLiteral("文件被占用");
  if (primary == SQLITE_READONLY || systemErrno == EROFS) return QStringLiteral("只读");
  if (primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || systemErrno == EACCES || systemErrno == EPERM)
    return QStringLiteral("文件夹不可写");
  return QStringLiteral("无法写入");
}

QString SqliteText(sqlite3* db, int rc) {
  QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + QStringLiteral(" [%1]").arg(db ? sqlite3_extended_errcode(db) : rc);
  const int sys = db ? sqlite3_system_errno(db) : 0;
  if (sys != 0) text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(sys)));
  return text;
}

const QString kNotRegular = QStringLiteral("不是普通文件");
const QString kOverCap = QStringLiteral("日志已达上限");

// What a row costs besides its payload: the row's other values, the index entry and the
// page's own bytes, rounded up.
constexpr std::int64_t kRowOverhead = 64;
// What rows of `bytes` (payload and overhead) may take on disk: up to twice as much, as a page
// holds only one row just over half its size, and a margin for the index's pages and the
// log's page headers.
constexpr std::int64_t OnDisk(std::int64_t bytes) { return bytes * 5 / 2; }
// Pages one insert may add besides its row's own: a new leaf for the table and for each of
// its two indexes, and interior pages above them split in turn.
constexpr std::int64_t kSplitPages = 8;
// The writer's page cache, in KiB. It only appends and never reads back what it wrote, so
// it needs the pages its inserts touch (the right edges of the table and of each index) and
// a flood's batch of 200 ms at 1,000 frames a second; SQLite's 2 MiB would fill over the
// first minutes at the feed's usual rates and stay taken for nothing.
constexpr int kWriterCacheKiB = 512;
// One step of removing old days: rows per delete, pages per incremental vacuum, and the time
// the steps of one round may take before the writer turns to the queue again.
constexpr int kPruneRows = 2000;
constexpr int kVacuumPages = 512;
constexpr auto kPruneRound = std::chrono::milliseconds(100);
// What one round of the writer's statements may take before SQLite interrupts it: far beyond
// any round that works, so that only a runaway statement meets it.
constexpr auto kRoundBudget = std::chrono::seconds(60);
// Filing a version 1 journal's rows again: one transaction over the whole file. A close
// interrupts it (the file stays as it was, and the next start takes it up).
constexpr auto kTakeUpBudget = std::chrono::minutes(30);

// An event after which a reader starts from empty lists and no pass: what each list holds
// and the status bar are written again whatever they repeat.
bool OpensSpan(std::int32_t event) {
  using journal::SessionEvent;
  const auto e = static_cast<SessionEvent>(event);
  return e == SessionEvent::Login || e == SessionEvent::Connected || e == SessionEvent::OutageEnd || e == SessionEvent::Replay;
}

std::int64_t FileBytes(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The journal holds the day's trading picture: only its owner reads it. The file is made here,
// mode 0600 whatever the umask, before SQLite opens it; SQLite gives the -wal, -shm and
// -journal files it makes the file's mode, and ones that exist already are tightened too. A
// path that is not a regular file is left for the open to refuse.
void KeepOwnerOnly(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const QByteArray name = QFile::encodeName(path + QLatin1String(suffix));
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (*suffix ? 0 : O_CREAT);
    const int fd = ::open(name.constData(), flags, 0600);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    ::close(fd);
  }
}

// The writer thread's side: the lock, the database and what it last wrote for each list.
class Writer {
 public:
  enum class Opened { Ready, OtherWriter, Newer, Busy, Failed };

  Writer(const JournalOptions& options, std::stop_token stop) : m_options(options), m_stop(std::move(stop)) {
    m_db.SetClock(*m_options.clock);
  }
  ~Writer() {
    CloseFile();
    if (m_lockFd >= 0) ::close(m_lockFd);  // releases the writer lock
  }

  QString problem;  // Failed, Busy or a failed Write: what the trader reads
  QString detail;   // and what the log says

  // Opens the file, or opens it again after a fault (the writer lock stays held).
  Opened Open() {
    CloseFile();
    const QString& path = m_options.path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return Fail(QStringLiteral("文件夹不可写"), QStringLiteral("cannot make the folder %1").arg(folder));
    if (m_lockFd < 0) {
      const Opened locked = Lock(path + QStringLiteral(".lock"));
      if (locked != Opened::Ready) return locked;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      KeepOwnerOnly(path);
      bool notRegular = false;
      QString why;
      int rc = m_db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, &notRegular, &why);
      if (notRegular) return Fail(kNotRegular, QStringLiteral("%1; the journal is not opened").arg(why));
      if (rc != SQLITE_OK) return Fail(ProblemOf(rc, m_db ? sqlite3_system_errno(m_db.get()) : 0), QStringLiteral("cannot open %1: %2").arg(path, SqliteText(m_db.get(), rc)));
      // Readers (vennor-cli) never hold a write for long; a second is plenty.
      sqlite3_busy_timeout(m_db.get(), 1000);
      int version = 0;
      const FileKind kind = journal::Inspect(m_db, &version, &why, &rc);
      m_db.Allow(kRoundBudget);
      if (kind == FileKind::Newer) {
        detail = QStringLiteral("%1 has journal schema version %2, newer than this program's %3; it is left as it is and "
                                "this run keeps no journal").arg(path).arg(version).arg(journal::kSchemaVersion);
        m_db.Close();
        return Opened::Newer;
      }
      if (kind == FileKind::Unreadable) {
        const int sys = sqlite3_system_errno(m_db.get());
        m_db.Close();
        problem = ProblemOf(rc, sys);
        detail = QStringLiteral("cannot read %1 (%2); it is left as it is").arg(path, why);
        return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED ? Opened::Busy : Opened::Failed;
      }
      if (kind == FileKind::Foreign || kind == FileKind::NotAJournal) {
        m_db.Close();
        const QString aside = MoveAside(path);
        if (aside.isEmpty())
          return Fail(QStringLiteral("无法写入"), QStringLiteral("%1 is not a journal and could not be moved aside").arg(path));
        LogWarning(lcJournal(), QStringLiteral("%1 is not a Vennor journal (%2); moved to %3, a new journal is started").arg(path, why, aside));
        continue;
      }
      // A genuine journal the process may not write (a read-only folder or file system).
      if (sqlite3_db_readonly(m_db.get(), "main") == 1) {
        m_db.Close();
        return Fail(QStringLiteral("只读"), QStringLiteral("%1 can only be read; it is left as it is and this run keeps no journal").arg(path));
      }
      if (kind == FileKind::Empty && (rc = CreateSchema()) != SQLITE_OK)
        return Fail(ProblemOf(rc, sqlite3_system_errno(m_db.get())), QStringLiteral("cannot set up %1: %2").arg(path, SqliteText(m_db.get(), rc)));
      if ((kind == FileKind::LocalDays || kind == FileKind::FramesOnly) && !TakeUp(kind == FileKind::LocalDays)) return Opened::Failed;
      // The write-ahead log is kept small against the bound: checkpointed and cut back at an
      // eighth of it (4 MiB at most).
      const std::int64_t walBytes = std::clamp<std::int64_t>(m_options.maxBytes / 8, 64 * 1024, 4 << 20);
      const std::string pragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " +
                                  std::to_string(walBytes) + "; PRAGMA wal_autocheckpoint = " + std::to_string(std::max<std::int64_t>(16, walBytes / 4096)) +
                                  "; PRAGMA cache_size = -" + std::to_string(kWriterCacheKiB);
      if ((rc = Exec(pragmas.c_str())) != SQLITE_OK ||
          (rc = sqlite3_prepare_v2(m_db.get(), "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES(?1, ?2, ?3, ?4, ?5)",
                                   -1, &m_insert, nullptr)) != SQLITE_OK ||
          (rc = sqlite3_prepare_v2(m_db.get(), "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM pragma_freelist_count())",
                                   -1, &m_usedPages, nullptr)) != SQLITE_OK ||
          (rc = QueryInt("PRAGMA page_size", &m_pageBytes) ? SQLITE_OK : sqlite3_errcode(m_db.get())) != SQLITE_OK)
        return Fail(ProblemOf(rc, sqlite3_system_errno(m_db.get())), QStringLiteral("cannot open %1: %2").arg(path, SqliteText(m_db.get(), rc)));
      m_diskBytes = DiskBytes();
      return Opened::Ready;
    }
    return Fail(QStringLiteral("无法写入"), QStringLiteral("%1 could not be made a journal").arg(path));
  }

  // Writes that must reach the disk: the log copied into the file and cut to nothing (a reader
  // that holds it back is no fault), then the header rewritten in a transaction of its own, so
  // the log must grow by a page. False with problem and detail set (the file is closed) when it
  // failed.
  bool Probe() {
    m_db.Allow(kRoundBudget);
    int rc = sqlite3_wal_checkpoint_v2(m_db.get(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
      Fault(rc);
      CloseFile();
      return false;
    }
    const std::string sql = "PRAGMA user_version = " + std::to_string(journal::kSchemaVersion);
    rc = Exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) rc = Exec(sql.c_str());
    if (rc == SQLITE_OK) rc = Exec("COMMIT");
    if (rc == SQLITE_OK) return true;
    Abandon(rc);
    CloseFile();
    return false;
  }

  // True when today's old days have not been removed yet.
  bool PruneDue() const { return m_options.removeOldDays && m_prunedFor != Today(); }

  // Removes days beyond keepDays (today counts as one) in small steps for one round (at most
  // kPruneRound), so that a close waits for one round at most; the space goes back to the file
  // system. True when all are gone.
  bool PruneSome() {
    m_db.Allow(kRoundBudget);
    const QDate today = Today();
    if (m_pruneFor != today) {
      m_pruneFor = today;
      m_pruneCutoff = today.addDays(1 - m_options.keepDays).toString(Qt::ISODate).toUtf8();
      m_pruned = 0;
      m_vacuuming = false;
    }
    Clock& clock = *m_options.clock;
    const std::int64_t start = clock.SteadyMs();
    while (clock.SteadySince(start) < kPruneRound.count()) {
      if (!m_vacuuming) {
        const int removed = DeleteStep();
        if (removed < 0) return false;  // busy or failed: the next round tries again
        m_pruned += removed;
        if (removed == 0) m_vacuuming = true;
        continue;
      }
      std::int64_t free = 0;
      if (!QueryInt("PRAGMA freelist_count", &free)) return false;
      if (free > 0 && Exec(("PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")").c_str()) == SQLITE_OK) continue;
      if (m_pruned > 0)
        LogInfo(lcJournal(), QStringLiteral("removed %1 frames of days before %2").arg(m_pruned).arg(QString::fromUtf8(m_pruneCutoff)));
      m_prunedFor = today;
      m_diskBytes = DiskBytes();
      return true;
    }
    return false;
  }

  // True when the bounds leave room for today's frames.
  bool HasRoom() {
    m_db.Allow(kRoundBudget);
    m_diskBytes = DiskBytes();
    SetDay(m_options.clock->NowMs());
    return m_diskBytes < m_options.maxBytes && m_dayState.disk < m_options.DayMaxBytes();
  }

  enum class Written { Ok, Busy, Fault, Full };
  // One transaction for the batch. Lists whose records did not change are left out. Full: a
  // bound was reached; what came before it in the batch is written, the rest is not.
  template <typename Entries>
  Written Write(const Entries& batch, std::uint64_t* rows) {
    *rows = 0;
    m_db.Allow(kRoundBudget);
    int rc = Exec("BEGIN IMMEDIATE");
    if ((rc & 0xff) == SQLITE_BUSY) return Written::Busy;
    if (rc != SQLITE_OK) return Fault(rc);
    std::map<std::int32_t, QByteArray> last = m_lastRecords;
    QByteArray lastPass = m_lastPass;
    const DayState before = m_dayState;
    std::int64_t batchBytes = 0;
    // The day's share is what its rows take in the file: the pages each insert adds.
    std::int64_t used = 0;
    if (!UsedBytes(&used)) return Abandon(sqlite3_errcode(m_db.get()));
    bool full = false;
    for (const auto& e : batch) {
      if (e.kind == kListFrameKind) {
        const auto previous = last.find(e.listId);
        if (previous != last.end() && previous->second == e.payload) continue;
      }
      if (e.kind == journal::kPassKind && !lastPass.isNull() && lastPass == e.payload) continue;
      if (e.atMs < m_dayState.startMs || e.atMs >= m_dayState.endMs) SetDay(e.atMs);
      const std::int64_t cost = e.payload.size() + kRowOverhead;
      // The log holds each new page once more until it is checkpointed: twice what they take.
      if (m_diskBytes + 2 * OnDisk(batchBytes + cost) > m_options.maxBytes ||
          m_dayState.disk + OnDisk(cost) + kSplitPages * m_pageBytes > m_options.DayMaxBytes()) {
        full = true;
        break;
      }
      sqlite3_bind_text(m_insert, 1, m_dayState.day.constData(), static_cast<int>(m_dayState.day.size()), SQLITE_STATIC);
      sqlite3_bind_int64(m_insert, 2, e.atMs);
      sqlite3_bind_int(m_insert, 3, e.kind);
      sqlite3_bind_int(m_insert, 4, e.listId);
      sqlite3_bind_blob(m_insert, 5, e.payload.constData(), static_cast<int>(e.payload.size()), SQLITE_STATIC);
      rc = sqlite3_step(m_insert);
      sqlite3_reset(m_insert);
      std::int64_t usedNow = 0;
      if (rc == SQLITE_DONE && !UsedBytes(&usedNow)) rc = sqlite3_errcode(m_db.get());
      if (rc != SQLITE_DONE) {
        m_dayState = before;
        return Abandon(rc);
      }
      m_dayState.disk += usedNow - used;
      used = usedNow;
      if (e.kind == kListFrameKind) last[e.listId] = e.payload;
      if (e.kind == journal::kPassKind) lastPass = e.payload;
      if (e.kind == journal::kEventKind && OpensSpan(e.listId)) {
        last.clear();
        lastPass = QByteArray();
      }
      batchBytes += cost;
      ++*rows;
    }
    rc = Exec("COMMIT");
    if ((rc & 0xff) == SQLITE_BUSY) {
      Exec("ROLLBACK");
      m_dayState = before;
      return Written::Busy;
    }
    if (rc != SQLITE_OK) {
      m_dayState = before;
      return Abandon(rc);
    }
    m_lastRecords = std::move(last);
    m_lastPass = std::move(lastPass);
    m_diskBytes = DiskBytes();
    return full ? Written::Full : Written::Ok;
  }

 private:
  QDate Today() const { return BeijingDate(m_options.clock->NowMs()); }

  void CloseFile() {
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_finalize(m_usedPages);
    m_usedPages = nullptr;
    m_db.Close();
    m_dayState = DayState{};  // looked up again at the first entry
  }

  // Takes an older journal up in one transaction: the index of the kinds made, with
  // `refile` (version 1) every row filed under the Beijing date of its time, and this version
  // set. A crash or a fault on the way leaves the file as it was.
  bool TakeUp(bool refile) {
    const QString& path = m_options.path;
    m_db.Allow(kTakeUpBudget, m_stop);
    const std::string refileSql = std::string("UPDATE frame SET day = ") + journal::kRowDaySql + " WHERE day IS NOT " + journal::kRowDaySql;
    const std::string version = "PRAGMA user_version = " + std::to_string(journal::kSchemaVersion);
    std::int64_t moved = 0, rows = 0;
    int rc = Exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK && refile && (rc = Exec(refileSql.c_str())) == SQLITE_OK) moved = sqlite3_changes64(m_db.get());
    if (rc == SQLITE_OK && !QueryInt("SELECT count(*) FROM frame", &rows)) rc = sqlite3_errcode(m_db.get());
    if (rc == SQLITE_OK) rc = Exec(journal::kKindIndexSql);
    if (rc == SQLITE_OK) rc = Exec(version.c_str());
    if (rc == SQLITE_OK) rc = Exec("COMMIT");
    m_db.Allow(kRoundBudget);
    if (rc != SQLITE_OK) {
      Abandon(rc);
      detail = m_stop.stop_requested()
                   ? QStringLiteral("the close came while %1 was being taken up; it stays as it was for the next start").arg(path)
                   : QStringLiteral("cannot take %1 up to journal schema version %2: %3; it stays as it was")
                         .arg(path).arg(journal::kSchemaVersion).arg(detail);
      m_db.Close();
      return false;
    }
    // The log held every page that changed: its room goes back to the file system.
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (refile)
      LogInfo(lcJournal(), QStringLiteral("%1 filed its frames by the machine's local date: %2 of its %3 frames are filed again under "
                                          "their Beijing date (journal schema version %4)")
                               .arg(path).arg(moved).arg(rows).arg(journal::kSchemaVersion));
    else
      LogInfo(lcJournal(), QStringLiteral("%1 is taken up to journal schema version %2 with its %3 frames")
                               .arg(path).arg(journal::kSchemaVersion).arg(rows));
    return true;
  }

  Opened Fail(QString p, QString d) {
    problem = std::move(p);
    detail = std::move(d);
    return Opened::Failed;
  }
  // The writer lock: a regular file next to the journal, never opened blocking.
  Opened Lock(const QString& lockName) {
    const QByteArray lockPath = QFile::encodeName(lockName);
    struct stat st {};
    if (::lstat(lockPath.constData(), &st) == 0 && !S_ISREG(st.st_mode))
      return Fail(kNotRegular, QStringLiteral("%1 is not a regular file; the journal is not opened").arg(lockName));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (m_lockFd < 0) {
      const int e = errno;
      return Fail(e == ELOOP ? kNotRegular : ProblemOf(SQLITE_CANTOPEN, e),
                  QStringLiteral("cannot open %1: %2").arg(lockName, QString::fromLocal8Bit(std::strerror(e))));
    }
    if (::fstat(m_lockFd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(m_lockFd);
      m_lockFd = -1;
      return Fail(kNotRegular, QStringLiteral("%1 is not a regular file; the journal is not opened").arg(lockName));
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(m_lockFd, 0600);
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(m_lockFd);
      m_lockFd = -1;
      return Opened::OtherWriter;
    }
    return Opened::Ready;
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
  bool QueryInt(const char* sql, std::int64_t* out, const QByteArray& text = QByteArray()) {
    sqlite3_stmt* s = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(m_db.get(), sql, -1, &s, nullptr) == SQLITE_OK) {
      if (!text.isNull()) sqlite3_bind_text(s, 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(s) == SQLITE_ROW;
      if (ok) *out = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return ok;
  }
  // Removes up to kPruneRows of the days before the cutoff: how many, or -1 when it failed.
  int DeleteStep() {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db.get(), "DELETE FROM frame WHERE id IN (SELECT id FROM frame WHERE day < ?1 ORDER BY day, id LIMIT ?2)",
                           -1, &s, nullptr) != SQLITE_OK)
      return -1;
    sqlite3_bind_text(s, 1, m_pruneCutoff.constData(), static_cast<int>(m_pruneCutoff.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, kPruneRows);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? sqlite3_changes(m_db.get()) : -1;
  }
  // The files on disk, with the log counted twice: pages in it that a checkpoint has not yet
  // copied take that room in the file too.
  std::int64_t DiskBytes() const {
    const QString& path = m_options.path;
    return FileBytes(path) + 2 * FileBytes(path + QStringLiteral("-wal")) + FileBytes(path + QStringLiteral("-shm"));
  }

  int CreateSchema() {
    // auto_vacuum must be chosen before the first table exists.
    int rc = Exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL");
    if (rc != SQLITE_OK) return rc;
    const std::string sql = std::string("BEGIN IMMEDIATE;") + journal::kSchemaSql +
                            "PRAGMA application_id = " + std::to_string(journal::kApplicationId) + ";"
                            "PRAGMA user_version = " + std::to_string(journal::kSchemaVersion) + ";"
                            "COMMIT;";
    rc = Exec(sql.c_str());
    if (rc != SQLITE_OK) Exec("ROLLBACK");
    return rc;
  }

  // Renames the file (and its -wal and -shm companions) to <path>.aside-<time>; the new name, or
  // empty when the rename failed.
  QString MoveAside(const QString& path) const {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(m_options.clock->NowMs()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".aside-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = path + QStringLiteral(".aside-%1-%2").arg(stamp).arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) return QString();
    for (const char* companion : {"-wal", "-shm"}) {
      const QString from = path + QLatin1String(companion);
      if (QFileInfo::exists(from)) ::rename(QFile::encodeName(from).constData(), QFile::encodeName(aside + QLatin1String(companion)).constData());
    }
    return aside;
  }

  // The Beijing day of `atMs`, and what its frames hold on disk so far.
  void SetDay(std::int64_t atMs) {
    const QDate date = BeijingDate(atMs);
    m_dayState.day = date.toString(Qt::ISODate).toUtf8();
    m_dayState.startMs = BeijingDayStartMs(date);
    m_dayState.endMs = BeijingDayEndMs(date);
    if (m_dayState.endMs <= m_dayState.startMs) m_dayState.endMs = m_dayState.startMs + 1;  // a date Qt cannot place
    // The pages of rows written earlier (another run's) are not known one by one: the day
    // gets its part of the file's used pages in proportion to what its rows hold.
    std::int64_t dayBytes = 0, allBytes = 0, used = 0;
    m_dayState.disk = 0;
    if (QueryInt("SELECT coalesce(sum(length(payload)), 0) + count(*) * 64 FROM frame WHERE day = ?1", &dayBytes, m_dayState.day) &&
        dayBytes > 0 && QueryInt("SELECT coalesce(sum(length(payload)), 0) + count(*) * 64 FROM frame", &allBytes) &&
        allBytes > 0 && UsedBytes(&used))
      m_dayState.disk = static_cast<std::int64_t>(static_cast<long double>(used) * static_cast<long double>(dayBytes) / static_cast<long double>(allBytes));
  }

  // The bytes of the file's pages in use (all but the free ones), as this connection sees them.
  bool UsedBytes(std::int64_t* out) {
    const bool ok = sqlite3_step(m_usedPages) == SQLITE_ROW;
    if (ok) *out = sqlite3_column_int64(m_usedPages, 0) * m_pageBytes;
    sqlite3_reset(m_usedPages);
    return ok;
  }

  const JournalOptions& m_options;
  const std::stop_token m_stop;
  int m_lockFd = -1;
  Database m_db;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_usedPages = nullptr;  // the pages in use, for the day's share
  std::int64_t m_pageBytes = 4096;
  std::map<std::int32_t, QByteArray> m_lastRecords;
  QByteArray m_lastPass;  // null: none written yet, or a span opened since
  struct DayState {
    QByteArray day;
    std::int64_t startMs = 0, endMs = 0;
    std::int64_t disk = 0;  // what the day's rows take in the file
  } m_dayState;
  std::int64_t m_diskBytes = 0;
  // Removing old days: the date it was done for, the one under way, its cutoff and progress.
  QDate m_prunedFor, m_pruneFor;
  QByteArray m_pruneCutoff;
  std::int64_t m_pruned = 0;
  bool m_vacuuming = false;
};

}  // namespace

bool JournalOptions::FromSettings(const Settings& settings, JournalOptions* options) {
  if (settings.Integer(kJournal) == 0) return false;
  JournalOptions o;
  o.path = journal::DefaultJournalPath();
  o.keepDays = static_cast<int>(settings.Integer(kJournalDays));
  o.maxBytes = settings.Integer(kJournalMaxMiB) << 20;
  o.retryEvery = std::chrono::seconds(settings.Integer(kJournalRetrySeconds));
  *options = o;
  return true;
}

Journal::Journal(JournalOptions options) : m_options(std::move(options)) {}

Journal::~Journal() { Stop(); }

void Journal::Start() {
  if (m_writer.joinable()) return;
  SetIntake(Intake::Queue);
  m_writer = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "journal");
    WriterThread(stop);
  });
}

void Journal::Stop() {
  if (!m_writer.joinable()) return;
  m_writer.request_stop();  // ends the writer's pause
  m_writer.join();
  SetIntake(Intake::Off);
}

JournalStatus Journal::Status() const {
  MutexLock lock(m_mutex);
  return m_status;
}

void Journal::SetIntake(Intake intake) {
  MutexLock lock(m_mutex);
  m_intake = intake;
}

bool Journal::Take() {
  const Intake intake = m_intake.load(std::memory_order_relaxed);
  if (intake == Intake::Queue) return true;
  if (intake == Intake::Count) {
    MutexLock lock(m_mutex);
    ++m_status.dropped;
  }
  return false;
}

void Journal::RecordList(std::int64_t atMs, std::int32_t listId, const std::uint8_t* records, int count) {
  if (!Take()) return;
  Offer(Entry{atMs, kListFrameKind, listId,
              QByteArray(reinterpret_cast<const char*>(records), static_cast<qsizetype>(count) * PickRecord::kSize)});
}

void Journal::RecordNotice(std::int64_t atMs, const QString& text) {
  if (!Take()) return;
  QByteArray payload(text.size() * 2, Qt::Uninitialized);
  auto* out = reinterpret_cast<std::uint8_t*>(payload.data());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text.at(i).unicode();
    out[2 * i] = static_cast<std::uint8_t>(unit);
    out[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  Offer(Entry{atMs, kNoticeFrameKind, 0, std::move(payload)});
}

void Journal::RecordEvent(const journal::EventEntry& entry) {
  if (!Take()) return;
  Offer(Entry{entry.atMs, journal::kEventKind, static_cast<std::int32_t>(entry.event), journal::EncodeEvent(entry)});
}

void Journal::RecordPass(const journal::PassEntry& entry) {
  if (!Take()) return;
  Offer(Entry{entry.atMs, journal::kPassKind, 0, journal::EncodePass(entry)});
}

void Journal::RecordAlert(const journal::AlertEntry& entry) {
  if (!Take()) return;
  const bool listed = entry.listId >= kFirstListId && entry.listId < kFirstListId + kListCount;
  Offer(Entry{entry.atMs, journal::kAlertKind, listed ? entry.listId : 0, journal::EncodeAlert(entry)});
}

void Journal::Offer(Entry&& entry) {
  // A short lock and a copy: no wake-up from here, so the frame's way to the screen never
  // pays for a thread switch. The writer comes by itself (see WriterThread).
  MutexLock lock(m_mutex);
  // Looked at again under the lock: the writer may have stopped since Take.
  if (m_intake.load(std::memory_order_relaxed) != Intake::Queue || m_queue.size() >= m_options.queueLimit) {
    if (m_intake.load(std::memory_order_relaxed) != Intake::Off) ++m_status.dropped;
    return;
  }
  m_queue.push_back(std::move(entry));
}

void Journal::WriterThread(std::stop_token stop) {
  Writer writer(m_options, stop);
  auto setState = [this](JournalState state, const QString& problem = QString()) {
    MutexLock lock(m_mutex);
    m_status.state = state;
    m_status.problem = problem;
  };
  // Waits until the next round is due; false once stop has been asked for.
  auto pause = [this, &stop](std::chrono::milliseconds howLong) { return m_options.clock->Sleep(howLong, stop); };
  // Entries from now on are thrown away (Off), or dropped and counted (Count); so is what is
  // queued. The count before is returned.
  auto closeIntake = [this](Intake intake, std::size_t alsoLost = 0) {
    MutexLock lock(m_mutex);
    const std::uint64_t before = m_status.dropped;
    m_intake = intake;
    if (intake == Intake::Count) m_status.dropped += m_queue.size() + alsoLost;
    m_queue.clear();
    return before;
  };
  auto droppedNow = [this] {
    MutexLock lock(m_mutex);
    return m_status.dropped;
  };

  // Writes what comes until a fault (true, with the journal stopped and what was lost counted)
  // or the close (false).
  std::uint64_t droppedAtFault = 0;
  auto writeUntilFault = [&]() -> bool {
    std::vector<Entry> batch, pending;
    std::uint64_t droppedLogged = droppedNow();
    bool last = false, paused = false, pruning = writer.PruneDue();
    while (!last) {
      // Nothing queued at the last write: the next look is after idleLook, so a quiet or slow
      // feed costs about one wake-up per look; a queue that did not empty (a flood) or a removal
      // of old days under way is looked at every flushEvery. An entry waits at most idleLook
      // before it goes into the file.
      bool queued = !pending.empty() || pruning;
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
        LogWarning(lcJournal(), QStringLiteral("%1 frames dropped so far: the journal could not keep up").arg(dropped));
        droppedLogged = dropped;
      }
      if (!pending.empty()) {  // a batch that found the file busy goes first
        pending.insert(pending.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        batch.clear();
        batch.swap(pending);
      }
      if (pruning || writer.PruneDue()) {
        // The first round of a day, and the rounds after it until the old days are gone; the
        // last round (a close) does one more round at most.
        pruning = !writer.PruneSome();
        if (!pruning && paused && writer.HasRoom()) {
          paused = false;
          SetIntake(Intake::Queue);
          setState(JournalState::Writing);
          LogInfo(lcJournal(), QStringLiteral("recording again: the new day has room within the journal's bounds"));
        }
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
        droppedAtFault = closeIntake(Intake::Count, batch.size());
        setState(JournalState::Stopped, writer.problem);
        LogWarning(lcJournal(), QStringLiteral("journal stopped: %1; the window goes on without it and tries again every %2 s")
                                    .arg(writer.detail).arg(m_options.retryEvery.count() / 1000.0));
        return true;
      }
      batch.clear();
      {
        MutexLock lock(m_mutex);
        m_status.written += rows;
      }
      if (result == Writer::Written::Full) {
        closeIntake(Intake::Off);
        paused = true;
        setState(JournalState::Paused, kOverCap);
        LogWarning(lcJournal(), QStringLiteral("recording paused: the journal reached its bound (%1 MiB on disk, half of it for one day); "
                                          "it goes on at the next day if the old days make room").arg(m_options.maxBytes >> 20));
      }
    }
    return false;
  };

  bool toldOtherWriter = false, toldBusy = false, stopped = false;
  for (;;) {
    Writer::Opened opened = writer.Open();
    // After a fault, opening proves little (a full disk lets a file be opened): a write must work.
    if (opened == Writer::Opened::Ready && stopped && !writer.Probe()) opened = Writer::Opened::Failed;
    if (opened == Writer::Opened::OtherWriter || opened == Writer::Opened::Busy) {
      // Another window writes what this one would, or another program holds the file for now:
      // nothing is queued meanwhile, and the file is tried again.
      closeIntake(Intake::Off);
      if (opened == Writer::Opened::OtherWriter) {
        setState(JournalState::OtherWriter);
        if (!toldOtherWriter)
          LogWarning(lcJournal(), QStringLiteral("another window writes %1; this one takes over when it has gone").arg(m_options.path));
        toldOtherWriter = true;
      } else {
        setState(JournalState::Stopped, writer.problem);
        if (!toldBusy) LogWarning(lcJournal(), QStringLiteral("%1; tried again every %2 ms").arg(writer.detail).arg(m_options.lockRetry.count()));
        toldBusy = true;
      }
      if (!pause(m_options.lockRetry)) return;
      continue;
    }
    if (opened == Writer::Opened::Newer) {
      closeIntake(Intake::Off);
      setState(JournalState::Newer);
      LogWarning(lcJournal(), writer.detail);
      return;
    }
    if (opened == Writer::Opened::Failed) {
      const std::uint64_t before = closeIntake(Intake::Count);
      setState(JournalState::Stopped, writer.problem);
      if (stop.stop_requested()) {
        LogWarning(lcJournal(), QStringLiteral("journal stopped: %1").arg(writer.detail));
      } else if (!stopped) {
        LogWarning(lcJournal(), QStringLiteral("journal stopped: %1; the window goes on without it and tries again every %2 s")
                                    .arg(writer.detail).arg(m_options.retryEvery.count() / 1000.0));
      }
      if (!stopped) {
        stopped = true;
        droppedAtFault = before;
      }
      if (!pause(m_options.retryEvery)) return;
      continue;
    }
    if (stopped)
      LogInfo(lcJournal(), QStringLiteral("writing %1 again; %2 frames were dropped while the journal was stopped")
                               .arg(m_options.path).arg(droppedNow() - droppedAtFault));
    else if (toldOtherWriter || toldBusy)
      LogInfo(lcJournal(), QStringLiteral("writing %1 now").arg(m_options.path));
    stopped = toldOtherWriter = toldBusy = false;
    SetIntake(Intake::Queue);
    setState(JournalState::Writing);
    if (!writeUntilFault()) return;
    stopped = true;
    if (!pause(m_options.retryEvery)) return;
  }
}
