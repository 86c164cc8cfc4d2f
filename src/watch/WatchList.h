// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch list (自选): $XDG_CONFIG_HOME/vennor/watchlist.txt, one six-digit code a line,
// `#` starting a comment (a whole line or after the code). Read again whenever the file
// changes on disk, also when an editor replaces it by a rename; added to and removed from
// by rewriting it whole with its comments kept (the one file writer: on failure the file
// stays as it was). The list is the user's alone: every edit leaves it mode 0600, whatever the
// umask, and a list that was looser before is tightened by the next edit.
//
// Other writers: our own edits queue up on a lock file beside the list (".watchlist.txt.lock";
// the list itself gets a new inode with every rename, so a lock on it would not hold). An
// edit reads the file under that lock and renames its result into place only when the file
// is still the one read, unchanged or only grown. A program that appends without the lock
// during the edit wrote to the file replaced; the edit finds those late bytes through its
// still open descriptor and appends them to the new file (an append, so no rename can lose
// the next ones). What stays open is an appender that opened the old file before the rename
// and writes only after the edit's last look at it.
//
// Bad input: a line that is not a six-digit code is skipped, and the skipped lines are
// named in one log line per distinct set; anything but a regular file is not read; a file
// over kWatchListMaxBytes is not read; codes past kWatchListMaxCodes are cut with a log line.
// A file that cannot be read keeps the codes last read, so nothing watched is lost.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/RegularFile.h"
#include "platform/ThreadAnnotations.h"

class QFileSystemWatcher;
struct stat;

inline constexpr int kWatchListMaxCodes = 10000;
inline constexpr qint64 kWatchListMaxBytes = 4 * 1024 * 1024;

// What one read of the file's bytes gave. Plain value; any thread.
struct WatchListParse {
  QStringList codes;     // in file order, each once, at most kWatchListMaxCodes
  QStringList badLines;  // "line N: text" of the first few skipped lines, for the log
  int badCount = 0;      // all the skipped lines
  bool cut = false;      // codes past kWatchListMaxCodes were dropped
};

// Any thread (pure).
bool IsStockCode(QStringView text);
WatchListParse ParseWatchList(const QByteArray& bytes);

// $XDG_CONFIG_HOME/vennor/watchlist.txt. Any thread.
QString DefaultWatchListPath();

class WatchList : public QObject {
  Q_OBJECT
 public:
  // Owner's thread, which must run a Qt event loop for the file to be watched. Reads the
  // file at once (a missing one is an empty list).
  explicit WatchList(QString path = DefaultWatchListPath(), QObject* parent = nullptr);
  ~WatchList() override;

  // Any thread: the codes last read.
  bool Contains(const QString& code) const;
  QSet<QString> Codes() const;
  // Any thread: bumped on every read that changed the codes.
  quint64 Generation() const;

  // Owner's thread. Adds `code` (a line at the end) or removes every line that holds it
  // (whole-line comments kept), merged with the file as it is at write time. False, with a
  // log line and Problem(), when the code is not six digits, the file cannot be read or
  // written, or an add would go past what a read keeps (kWatchListMaxCodes codes,
  // kWatchListMaxBytes bytes); the file is then left as it was. Adding a code already there,
  // or removing one that is not, succeeds without writing. Waits up to two seconds for
  // another instance's edit of the same list.
  bool Add(const QString& code);
  bool Remove(const QString& code);
  // Owner's thread. Why the last Add or Remove returned false, in Chinese for the window;
  // empty after one that succeeded.
  const QString& Problem() const { return m_problem; }

  // Owner's thread. Reads the file again now (the watcher does it by itself).
  void Reload();
  const QString& Path() const { return m_path; }

 signals:
  // Owner's thread, after a read that changed the codes.
  void Changed();

 private:
  bool ReadBytes(QByteArray& bytes, bool* missing);
  bool Rewrite(const QString& code, bool add);
  void CarryLateLines(const RegularFile& replaced, const struct stat& read, const QByteArray& bytes);
  void Watch();

  const QString m_path;
  QFileSystemWatcher* m_watcher = nullptr;  // owner's thread
  QString m_loggedProblem;                  // owner's thread: the last bad-lines line logged
  QString m_problem;                        // owner's thread: why the last edit failed

  mutable Mutex m_mutex;
  QSet<QString> m_codes GUARDED_BY(m_mutex);
  quint64 m_generation GUARDED_BY(m_mutex) = 0;
};
