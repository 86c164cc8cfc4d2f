// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/WatchList.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>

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
  if (!IsStockCode(code)) {
    LogWarning(lcApp(), QStringLiteral("watch list: %1 is not a six-digit code").arg(code.left(kBadLineShown)));
    return false;
  }
  QByteArray bytes;
  bool missing = false;
  if (!ReadBytes(bytes, &missing)) return false;  // never replace what could not be read
  const QByteArray key = code.toLatin1();
  QList<QByteArray> lines = SplitLines(bytes);
  bool present = false;
  QList<QByteArray> kept;
  for (const QByteArray& line : lines) {
    // Compared without the comment, so "600000 # note" matches 600000. Removing drops the whole
    // line with its note, and repeated lines of the code go too.
    if (CodePart(line) == key) {
      present = true;
      if (!add) continue;
    }
    kept << line;
  }
  // Add found the code, or Remove did not: the file already says what was asked. Reload still
  // runs, as the file may be newer than the codes in memory.
  if (present == add) {
    Reload();
    return true;
  }
  if (add) kept << key;
  QByteArray text = kept.join('\n');
  // Removing the sole line leaves just "\n", which parses as no codes.
  text += '\n';
  if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
    LogWarning(lcApp(), QStringLiteral("watch list %1 not written: its folder cannot be made").arg(m_path));
    return false;
  }
  QSaveFile out(m_path);
  // QSaveFile replaces the list only in commit, so a failed open or write leaves the old file in
  // place.
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    LogWarning(lcApp(), QStringLiteral("watch list %1 not written: %2").arg(m_path, out.errorString()));
    return false;
  }
  // Brings the codes up to date before returning, without waiting for the watcher; its later
  // signal then finds nothing changed.
  Reload();
  return true;
}
