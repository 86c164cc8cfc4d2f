// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ThreadAnnotations.h"
#include "platform/Log.h"
#include "platform/OutsideText.h"
#include "platform/RegularFile.h"
#include "platform/XdgDirs.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

// Carries each log message from LogInfo, LogWarning or Qt itself through one installed handler to
// standard error and a size-limited file. The handler builds the whole line first, then takes the
// single mutex that guards both the settings and the writes, so lines from different threads do
// not mix. The file is opened anew for each line, and the default path is looked up at the first
// message unless SetLogFile came before it.
Q_LOGGING_CATEGORY(lcFeed, "feed", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWeb, "web", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNames, "names", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOverview, "overview", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJournal, "journal", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "app", QtInfoMsg)

namespace {

struct LogState {
  Mutex mutex;
  bool initialised GUARDED_BY(mutex) = false;
  QString path GUARDED_BY(mutex);
  std::int64_t maxBytes GUARDED_BY(mutex) = 1024 * 1024;
  bool toStderr GUARDED_BY(mutex) = true;
  QString refusedPath GUARDED_BY(mutex);  // the file last named as unusable, told once
};

// Built on first use, so a message logged during static initialisation finds it ready.
LogState& State() {
  static LogState state;
  return state;
}

// A message that comes while this thread writes a line (a warning from inside the write)
// goes to standard error only, so the handler never waits on its own lock.
thread_local bool t_writing = false;

// A write may take only part of the bytes, so it loops; an interrupted call is retried, while any
// other failure drops the rest silently.
void WriteAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Writes straight to the descriptor: the caller holds the mutex, so going through the log would
// re-enter it.
void TellRefused(LogState& state, const QString& problem) REQUIRES(state.mutex) {
  if (state.refusedPath == state.path) return;
  state.refusedPath = state.path;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  WriteAll(STDERR_FILENO, (stamp + QStringLiteral(" warning app: log file ") + EscapeUnsafeCharacters(state.path) +
                           QStringLiteral(" not written: ") + problem + QLatin1Char('\n'))
                              .toUtf8());
}

RegularFile OpenForAppend(const QByteArray& path) {
  return OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
}

void AppendToFile(LogState& state, const QByteArray& line) REQUIRES(state.mutex) {
  if (state.path.isEmpty()) return;
  const QByteArray path = QFile::encodeName(state.path);
  RegularFile file = OpenForAppend(path);
  // With O_CREAT, ENOENT points to a missing directory, so that is made and the open tried once
  // more.
  if (!file.Ok() && file.error == ENOENT) {
    QDir().mkpath(QFileInfo(state.path).absolutePath());
    file = OpenForAppend(path);
  }
  // With a limit of 100 and 90 bytes in the file, a 10-byte line still fits, while 11 bytes move
  // the file to ".1", replacing the older one there. An empty file takes a line of any length.
  if (file.Ok() && file.size > 0 && file.size + line.size() > state.maxBytes) {
    file = RegularFile();
    const QByteArray older = path + ".1";
    ::unlink(older.constData());
    ::rename(path.constData(), older.constData());
    file = OpenForAppend(path);
  }
  if (!file.Ok()) {
    TellRefused(state, file.problem);
    return;
  }
  // A later failure of the same path is then told again.
  state.refusedPath.clear();
  WriteAll(file.fd.Get(), line);
}

const char* LevelName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "debug ";
    case QtInfoMsg: return "";
    case QtWarningMsg: return "warning ";
    case QtCriticalMsg: return "critical ";
    case QtFatalMsg: return "fatal ";
  }
  return "";
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  const char* category = context.category ? context.category : "default";
  const QByteArray line = (stamp + QLatin1Char(' ') + QLatin1String(LevelName(type)) + QString::fromUtf8(category) +
                           QStringLiteral(": ") + EscapeUnsafeCharacters(message) + QLatin1Char('\n'))
                              .toUtf8();
  if (t_writing) {
    WriteAll(STDERR_FILENO, line);
    return;
  }
  t_writing = true;
  {
    LogState& state = State();
    MutexLock lock(state.mutex);
    if (!state.initialised) {
      state.initialised = true;
      state.path = DefaultLogFilePath();
    }
    if (state.toStderr) WriteAll(STDERR_FILENO, line);
    AppendToFile(state, line);
  }
  t_writing = false;
}

}  // namespace

void InstallLogHandler() {
  static std::once_flag once;
  // Installed once only, so later log calls do not displace a handler set since.
  std::call_once(once, [] { qInstallMessageHandler(Handler); });
}

void LogInfo(const QLoggingCategory& category, const QString& text) {
  InstallLogHandler();
  // Streamed, not formatted: a zero character does not end the text.
  if (category.isInfoEnabled()) QMessageLogger(nullptr, 0, nullptr).info(category).noquote().nospace() << text;
}

void LogWarning(const QLoggingCategory& category, const QString& text) {
  InstallLogHandler();
  if (category.isWarningEnabled()) QMessageLogger(nullptr, 0, nullptr).warning(category).noquote().nospace() << text;
}

QString DefaultLogFilePath() {
  return XdgBaseDir("XDG_STATE_HOME", ".local/state") + QStringLiteral("/vennor/vennor.log");
}

void SetLogFile(const QString& path, std::int64_t maxBytes) {
  InstallLogHandler();
  LogState& state = State();
  MutexLock lock(state.mutex);
  // Keeps the first message from replacing this path with the default; an empty path therefore
  // turns the file off.
  state.initialised = true;
  state.path = path;
  // A limit of 1 moves the file aside before every line that finds it non-empty.
  state.maxBytes = maxBytes > 0 ? maxBytes : 1;
  state.refusedPath.clear();
}

void SetLogToStderr(bool on) {
  LogState& state = State();
  MutexLock lock(state.mutex);
  // Governs ordinary lines only: refused-file notices and messages raised during a write still
  // reach standard error.
  state.toStderr = on;
}

QString LogFilePath() {
  LogState& state = State();
  MutexLock lock(state.mutex);
  // Answers with the default without storing it, so SetLogFile or the first message still decides.
  if (!state.initialised) return DefaultLogFilePath();
  return state.path;
}
