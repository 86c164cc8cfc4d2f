// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/WatchList.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/RegularFile.h"
#include "platform/XdgDirs.h"

namespace {

constexpr int kBadLinesNamed = 5;
constexpr int kBadLineShown = 40;  // characters of a bad line put in the log

// The code part of a line: the text before any `#`, trimmed.
QByteArray CodePart(const QByteArray& line) {
  // "600000 # note" gives "600000"; a line that starts with `#` gives an empty result, which
  // ParseWatchList takes as a comment.
  const qsizetype hash = line.indexOf('#');
  return (hash < 0 ? line : line.left(hash)).trimmed();
}

// Splits the file for both the parser and Rewrite. The byte-order mark goes first, since it would
// otherwise stick to the first code and make that line fail.
QList<QByteArray> SplitLines(const QByteArray& bytes) {
  QByteArray text = bytes;
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  QList<QByteArray> lines = text.split('\n');
  // "a\nb\n" splits into three pieces, the last one empty. Dropping it keeps Rewrite, which ends
  // the text with its own "\n", from adding a blank line each time.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QByteArray& line : lines)
    if (line.endsWith('\r')) line.chop(1);
  return lines;
}

// Rounds of read, merge and rename before an edit gives up on a file that keeps being
// replaced or rewritten (appends do not start a round again).
constexpr int kWriteRounds = 8;
// Looks at the replaced file for late lines, each after the append of the ones before.
constexpr int kLateLooks = 8;
// How long an edit waits for another instance's edit to finish: attempts, and the pause.
constexpr int kLockAttempts = 200;
constexpr auto kLockPause = std::chrono::milliseconds(10);

// Size and change time: equal when nothing wrote to the file in between.
bool SameContentStamp(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The lock our writers of `path` share: a file of its own beside it (".NAME.lock"), since a
// rename gives the list itself a new inode with every write. Invalid, with the reason, when
// it cannot be had within kLockAttempts.
FileDescriptor LockBeside(const QString& path, QString* problem) {
  const QFileInfo info(path);
  const QString lockPath = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
  RegularFile file = OpenRegularFile(lockPath, O_RDWR | O_CREAT, 0600, /*followLinks=*/false);
  if (!file.Ok()) {
    *problem = QStringLiteral("lock file %1: %2").arg(lockPath, file.problem);
    return FileDescriptor();
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(file.fd.Get(), LOCK_EX | LOCK_NB) == 0) return std::move(file.fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(kLockPause);
  }
  *problem = QStringLiteral("lock file %1 held by another writer").arg(lockPath);
  return FileDescriptor();
}

}  // namespace

bool IsStockCode(QStringView text) {
  if (text.size() != 6) return false;
  // ASCII digits only: full-width digits fail, so Rewrite's toLatin1 loses nothing.
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

WatchListParse ParseWatchList(const QByteArray& bytes) {
  WatchListParse out;
  QSet<QString> seen;
  int lineNo = 0;
  for (const QByteArray& line : SplitLines(bytes)) {
    ++lineNo;
    const QByteArray code = CodePart(line);
    if (code.isEmpty()) continue;
    // One byte becomes one character, so a non-ASCII byte cannot vanish or merge with another
    // before the digit test.
    const QString text = QString::fromLatin1(code);
    if (!IsStockCode(text)) {
      // The count goes up for each bad line, but only the first five are named: with eight bad
      // lines badCount is 8 and badLines holds 5.
      if (out.badCount++ < kBadLinesNamed)
        out.badLines << QStringLiteral("line %1: %2").arg(lineNo).arg(QString::fromUtf8(code.left(kBadLineShown)));
      continue;
    }
    // Tested before the limit, so repeating a code already kept in a full list does not set `cut`.
    if (seen.contains(text)) continue;
    if (out.codes.size() >= kWatchListMaxCodes) {
      out.cut = true;
      // Goes on rather than stopping, so that bad lines after the limit are still counted.
      continue;
    }
    seen.insert(text);
    out.codes << text;
  }
  return out;
}

QString DefaultWatchListPath() { return XdgBaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/vennor/watchlist.txt"); }

WatchList::WatchList(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {
  m_watcher = new QFileSystemWatcher(this);
  // The folder too: an editor that saves by rename replaces the file the watcher held, and
  // a list created later appears in it.
  connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &WatchList::Reload);
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &WatchList::Reload);
  // Comes after the watcher is made, because Reload begins with Watch, which uses it.
  Reload();
}

WatchList::~WatchList() = default;

bool WatchList::Contains(const QString& code) const {
  MutexLock lock(m_mutex);
  return m_codes.contains(code);
}

QSet<QString> WatchList::Codes() const {
  MutexLock lock(m_mutex);
  return m_codes;
}

quint64 WatchList::Generation() const {
  MutexLock lock(m_mutex);
  return m_generation;
}

void WatchList::Watch() {
  // A folder not made yet: the nearest one that is, so that making it is seen too.
  QString dir = QFileInfo(m_path).absolutePath();
  // With the list's folder missing, its parent is watched instead. Making the folder then triggers
  // Reload, whose call to Watch finds the folder and adds it.
  while (!QFileInfo(dir).isDir()) {
    const QString up = QFileInfo(dir).absolutePath();
    // The root is its own parent; without this test the climb could loop there for ever.
    if (up == dir) break;
    dir = up;
  }
  if (QFileInfo(dir).isDir() && !m_watcher->directories().contains(dir)) m_watcher->addPath(dir);
  // Watched again after every read: a replaced file drops out of the watcher.
  if (QFileInfo(m_path).isFile() && !m_watcher->files().contains(m_path)) m_watcher->addPath(m_path);
}

bool WatchList::ReadBytes(QByteArray& bytes, bool* missing) {
  *missing = false;
  const RegularFile file = OpenRegularFile(m_path, O_RDONLY);
  if (!file.Ok()) {
    if (file.error == ENOENT) {
      *missing = true;
      bytes.clear();
      return true;
    }
    LogWarning(lcApp(), QStringLiteral("watch list %1 not read: %2").arg(m_path, file.problem));
    return false;
  }
  bool tooLarge = false;
  if (!ReadAllBounded(file, kWatchListMaxBytes, bytes, &tooLarge)) {
    LogWarning(lcApp(), tooLarge ? QStringLiteral("watch list %1 not read: over %2 bytes").arg(m_path).arg(kWatchListMaxBytes)
                                 : QStringLiteral("watch list %1 not read: read error").arg(m_path));
    return false;
  }
  return true;
}

void WatchList::Reload() {
  // Before the read, so that a change made while the file is being read still brings another
  // Reload.
  Watch();
  QByteArray bytes;
  bool missing = false;
  if (!ReadBytes(bytes, &missing)) return;  // the codes last read stay
  const WatchListParse parsed = ParseWatchList(bytes);
  QString problem;
  if (parsed.badCount > 0)
    problem = QStringLiteral("watch list %1: %2 line(s) that are not six-digit codes skipped (%3)")
                  .arg(m_path)
                  .arg(parsed.badCount)
                  .arg(parsed.badLines.join(QStringLiteral("; ")));
  // The text of the problem is the memory: the same bad lines are logged once over many reloads. A
  // clean read resets it to empty, so they are logged again if they come back.
  if (problem != m_loggedProblem) {
    if (!problem.isEmpty()) LogWarning(lcApp(), problem);
    m_loggedProblem = problem;
  }
  if (parsed.cut)
    LogWarning(lcApp(), QStringLiteral("watch list %1: more than %2 codes, the rest left out").arg(m_path).arg(kWatchListMaxCodes));
  const QSet<QString> codes(parsed.codes.begin(), parsed.codes.end());
  {
    MutexLock lock(m_mutex);
    // Sets are compared, so a new order or an edited comment neither raises the generation nor
    // emits Changed.
    if (codes == m_codes) return;
    m_codes = codes;
    ++m_generation;
  }
  // Emitted after the lock is released, so a slot called directly can use Codes or Contains.
  emit Changed();
}

bool WatchList::Add(const QString& code) { return Rewrite(code, true); }
bool WatchList::Remove(const QString& code) { return Rewrite(code, false); }

bool WatchList::Rewrite(const QString& code, bool add) {
  m_problem.clear();
  if (!IsStockCode(code)) {
    LogWarning(lcApp(), QStringLiteral("watch list: %1 is not a six-digit code").arg(code.left(kBadLineShown)));
    m_problem = QStringLiteral("%1 不是六位代码").arg(code.left(kBadLineShown));
    return false;
  }
  const QString folder = QFileInfo(m_path).absolutePath();
  if (!add && !QFileInfo(folder).isDir()) {
    Reload();
    return true;  // no list, nothing to take out
  }
  if (!QDir().mkpath(folder)) {
    LogWarning(lcApp(), QStringLiteral("watch list %1 not written: its folder cannot be made").arg(m_path));
    m_problem = QStringLiteral("无法建立文件夹 %1").arg(folder);
    return false;
  }
  QString lockProblem;
  const FileDescriptor lock = LockBeside(m_path, &lockProblem);
  if (!lock.Valid()) {
    LogWarning(lcApp(), QStringLiteral("watch list %1 not written: %2").arg(m_path, lockProblem));
    m_problem = QStringLiteral("另一个程序正在修改它, 请稍后再试 (%1)").arg(lockProblem);
    return false;
  }

  const QByteArray key = code.toLatin1();
  for (int round = 0; round < kWriteRounds; ++round) {
    // An add makes the file first, so that an appender that opens it meanwhile writes to a
    // file whose late lines can be found again below.
    const RegularFile file = OpenRegularFile(m_path, add ? O_RDONLY | O_CREAT : O_RDONLY, 0600);
    if (!file.Ok()) {
      if (file.error == ENOENT && !add) {  // gone: nothing to take out
        Reload();
        return true;
      }
      LogWarning(lcApp(), QStringLiteral("watch list %1 not read: %2").arg(m_path, file.problem));
      m_problem = QStringLiteral("文件无法读取 (%1), 原文件未改动").arg(file.problem);
      return false;
    }
    QByteArray bytes;
    bool tooLarge = false;
    struct stat read {};
    if (!ReadAllBounded(file, kWatchListMaxBytes, bytes, &tooLarge) || ::fstat(file.fd.Get(), &read) != 0) {
      LogWarning(lcApp(), tooLarge ? QStringLiteral("watch list %1 not read: over %2 bytes").arg(m_path).arg(kWatchListMaxBytes)
                                   : QStringLiteral("watch list %1 not read: read error").arg(m_path));
      m_problem = tooLarge ? QStringLiteral("文件超过 %1 MiB, 无法读取, 原文件未改动").arg(kWatchListMaxBytes / (1024 * 1024))
                           : QStringLiteral("文件无法读取, 原文件未改动");
      return false;
    }

    bool present = false;
    QList<QByteArray> kept;
    for (const QByteArray& line : SplitLines(bytes)) {
      if (CodePart(line) == key) {
        present = true;
        if (!add) continue;
      }
      kept << line;
    }
    if (present == add) {  // already as asked
      Reload();
      return true;
    }
    QByteArray text = kept.join('\n') + '\n';
    if (add) {
      // Only what the reader keeps: past either bound the code would be written but not watched.
      text = (kept.isEmpty() ? QByteArray() : text) + key + '\n';
      if (text.size() > kWatchListMaxBytes) {
        LogWarning(lcApp(), QStringLiteral("watch list %1: %2 not added, the file would be over %3 bytes").arg(m_path, code).arg(kWatchListMaxBytes));
        m_problem = QStringLiteral("文件将超过 %1 MiB 上限, %2 未加入").arg(kWatchListMaxBytes / (1024 * 1024)).arg(code);
        return false;
      }
      if (!ParseWatchList(text).codes.contains(code)) {
        LogWarning(lcApp(), QStringLiteral("watch list %1: %2 not added, it holds %3 codes already").arg(m_path, code).arg(kWatchListMaxCodes));
        m_problem = QStringLiteral("已有 %1 只股票, 已到上限, %2 未加入").arg(kWatchListMaxCodes).arg(code);
        return false;
      }
    }

    FileWriteOptions ownerOnly;
    ownerOnly.newFileMode = 0600;
    ownerOnly.forceMode = true;
    FileTransaction out(m_path, ownerOnly);
    if (out.Open()) out.Write(text);
    // Right before the rename: still the file read, grown at most (an appender's late lines,
    // carried over below); replaced or rewritten meanwhile, it is read again.
    const FileWriteResult result = out.Result().Ok() ? out.Commit([&] {
      struct stat now {};
      struct stat held {};
      return ::stat(QFile::encodeName(m_path).constData(), &now) == 0 && ::fstat(file.fd.Get(), &held) == 0 &&
             now.st_dev == read.st_dev && now.st_ino == read.st_ino &&
             (SameContentStamp(held, read) || held.st_size > read.st_size);
    })
                                                     : out.Result();
    if (result.error == EAGAIN) continue;
    if (!result.Ok()) {
      LogWarning(lcApp(), QStringLiteral("watch list %1 not written: %2").arg(m_path, result.problem));
      m_problem = QStringLiteral("写入失败 (%1), 原文件未改动").arg(result.problem);
      return false;
    }
    CarryLateLines(file, read, bytes);
    Reload();
    return true;
  }
  LogWarning(lcApp(), QStringLiteral("watch list %1 not written: it kept being replaced while it was written").arg(m_path));
  m_problem = QStringLiteral("文件一直在被另一个程序改动, 请稍后再试");
  return false;
}

void WatchList::CarryLateLines(const RegularFile& replaced, const struct stat& read, const QByteArray& bytes) {
  // Lines appended to the file our rename replaced (the appender had it open before the
  // rename) are still in it, through our descriptor; they are appended to the list in its
  // place, with no rename that could lose the next ones. Looked at again until it rests.
  qint64 carried = bytes.size();
  for (int look = 0; look < kLateLooks; ++look) {
    struct stat now {};
    if (::fstat(replaced.fd.Get(), &now) != 0 || (now.st_size == carried && (look > 0 || SameContentStamp(now, read)))) return;
    QByteArray all;
    if (::lseek(replaced.fd.Get(), 0, SEEK_SET) != 0 || !ReadAllBounded(replaced, kWatchListMaxBytes, all) || !all.startsWith(bytes)) {
      LogWarning(lcApp(), QStringLiteral("watch list %1 was rewritten by another program while it was written; its change is lost").arg(m_path));
      return;
    }
    if (all.size() <= carried) return;
    const FileWriteResult appended = AppendToFile(m_path, QByteArrayView(all).sliced(carried));
    if (!appended.Ok()) {
      LogWarning(lcApp(), QStringLiteral("watch list %1: %2 byte(s) another program appended while it was written are lost: %3")
                              .arg(m_path)
                              .arg(all.size() - carried)
                              .arg(appended.problem));
      return;
    }
    carried = all.size();
  }
}
