#include "platform/ThreadAnnotations.h"
#include "platform/Log.h"
#include "platform/XdgDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace {

struct LogState {
  Mutex mutex;
  bool initialised GUARDED_BY(mutex) = false;
  QString path GUARDED_BY(mutex);
  std::int64_t maxBytes GUARDED_BY(mutex) = 1024 * 1024;
  bool toStderr GUARDED_BY(mutex) = true;
};

LogState& State() {
  static LogState state;
  return state;
}

void AppendToFile(LogState& state, const QByteArray& line) REQUIRES(state.mutex) {
  if (state.path.isEmpty()) return;
  QFileInfo info(state.path);
  if (info.exists() && info.size() + line.size() > state.maxBytes) {
    const QString older = state.path + QStringLiteral(".1");
    QFile::remove(older);
    QFile::rename(state.path, older);
  }
  QFile file(state.path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    QDir().mkpath(info.absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  }
  file.write(line);
}

}  // namespace

QString DefaultLogFilePath() {
  return XdgBaseDir("XDG_STATE_HOME", ".local/state") + QStringLiteral("/vennor/vennor.log");
}

void SetLogFile(const QString& path, std::int64_t maxBytes) {
  LogState& state = State();
  MutexLock lock(state.mutex);
  state.initialised = true;
  state.path = path;
  state.maxBytes = maxBytes > 0 ? maxBytes : 1;
}

void SetLogToStderr(bool on) {
  LogState& state = State();
  MutexLock lock(state.mutex);
  state.toStderr = on;
}

QString LogFilePath() {
  LogState& state = State();
  MutexLock lock(state.mutex);
  if (!state.initialised) return DefaultLogFilePath();
  return state.path;
}

void LogLine(const char* source, const QString& text) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  const QByteArray line = (stamp + QLatin1Char(' ') + QString::fromLatin1(source) + QStringLiteral(": ") + flat +
                           QLatin1Char('\n')).toUtf8();
  LogState& state = State();
  MutexLock lock(state.mutex);
  if (!state.initialised) {
    state.initialised = true;
    state.path = DefaultLogFilePath();
  }
  if (state.toStderr) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
  }
  AppendToFile(state, line);
}
