// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every mode of vennor-benchlive shares: arguments, the JSON lines it prints, percentiles,
// the application with its probe hook, running the UI thread's loop, the stand-in's stamp log,
// the window's settings and a UI-timer probe. Threads: the UI thread unless a function says.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameBuilder.h"
#include "ProbeCommon.h"
#include "app/VennorDlg.h"
#include "surface/RecordingWindow.h"
#include "platform/qt/DialogUnits.h"
#include "res/resource.h"


namespace benchlive {

using probe::MonotonicNs;

// ---- arguments and output -------------------------------------------------------------

inline std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  return args;
}

inline std::string Arg(const std::map<std::string, std::string>& a, const char* key, const char* fallback = "") {
  const auto it = a.find(key);
  return it != a.end() ? it->second : fallback;
}

inline void Emit(const std::string& name, double value, const std::string& unit) {
  // JSON has no NaN: a figure without samples is null.
  char number[32] = "null";
  if (std::isfinite(value)) std::snprintf(number, sizeof number, "%.6g", value);
  std::printf("{\"name\":\"%s\",\"value\":%s,\"unit\":\"%s\"}\n", name.c_str(), number, unit.c_str());
  std::fflush(stdout);
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Nearest rank.
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  rank = std::clamp<std::size_t>(rank, 1, v.size());
  return v[rank - 1];
}

inline double Median(std::vector<double> v) { return Percentile(std::move(v), 50); }

// ---- the application and its probe ----------------------------------------------------

// Runs a hook after every queued call the UI thread has finished: a blocking call from a
// worker is one queued call, so after it the cells it set are all in the list. The event
// hook runs after every event, with what it was and where it went.
class ProbeApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::MetaCall && m_hook) m_callStartNs = MonotonicNs();
    const bool result = QApplication::notify(receiver, event);
    if (type == QEvent::MetaCall && m_hook) m_hook();
    if (m_eventHook) m_eventHook(receiver, type);
    return result;
  }
  std::function<void()> m_hook;
  std::function<void(QObject*, QEvent::Type)> m_eventHook;
  long long m_callStartNs = 0;  // when the queued call m_hook follows began (with m_hook set)
};

inline ProbeApp* g_app = nullptr;

class SilentPresenter : public IMessagePresenter {
 public:
  int Show(QWidget*, const QString&, const QString&) override { return IDOK; }
};

// Runs the UI thread's event loop until `work` (on a thread of its own) has returned.
inline void RunUiWhile(const std::function<void()>& work) {
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  if (!done) loop.exec();
  worker.join();
}

inline void RunUiFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, [&loop] { loop.quit(); });
  loop.exec();
}

// The sequence number the stand-in's --stamp puts into the first record's change: the list
// shows it as "N.00%". 0 when the cell holds something else.
inline long SeqOf(const QString& text) {
  if (!text.endsWith(QLatin1Char('%'))) return 0;
  bool ok = false;
  const double v = QStringView(text).chopped(1).toDouble(&ok);
  return ok && v >= 1 ? std::lround(v) : 0;
}

// The stand-in's stamp log: "seq listId write_ns" per list frame.
struct Stamp {
  long seq;
  int listId;
  long long writeNs;
};
inline std::vector<Stamp> ReadStampLog(const std::string& path) {
  std::vector<Stamp> stamps;
  std::ifstream in(path);
  Stamp s;
  while (in >> s.seq >> s.listId >> s.writeNs) stamps.push_back(s);
  return stamps;
}

// The feed address, then each "KEY=VALUE" line of the file --settings-file names (none when
// not given): the hook through which a figure runs the window with a feature switched on.
inline std::string g_settingsFile;
inline Settings FeedOnlySettings(const std::string& address) {
  Settings s;
  s.Set(kFeedServerAddress, QString::fromStdString(address));
  if (!g_settingsFile.empty()) {
    std::ifstream in(g_settingsFile);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos && eq > 0)
        s.Set(QString::fromStdString(line.substr(0, eq)), QString::fromStdString(line.substr(eq + 1)));
    }
  }
  return s;
}

// A 10 ms precise timer on the UI thread; lateness = interval beyond 10 ms. (time, lateness)
struct TimerProbe {
  QTimer timer;
  long long lastNs = 0;
  std::vector<std::pair<long long, double>> samples;
  void Start() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const long long now = MonotonicNs();
      if (lastNs != 0) samples.emplace_back(now, std::max(0.0, static_cast<double>(now - lastNs) / 1e6 - 10.0));
      lastNs = now;
    });
    lastNs = 0;
    timer.start();
  }
  std::vector<double> Between(long long from, long long to) const {
    std::vector<double> v;
    for (const auto& [t, late] : samples)
      if (t >= from && t <= to) v.push_back(late);
    return v;
  }
};

}  // namespace benchlive
