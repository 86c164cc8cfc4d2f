// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the probe programs: monotonic clock readings that other processes can compare
// (CLOCK_MONOTONIC is system-wide on Linux) and the first-paint / close hooks. UI thread only.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace probe {

inline long long MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Prints "first_paint_ns N" once the first top-level window has finished its first paint
// (the zero timer runs after the whole paint pass), then ends the process at once.
class FirstPaintProbe : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_seen && event->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w != nullptr && w->isWindow()) {
        m_seen = true;
        QTimer::singleShot(0, [] {
          std::printf("first_paint_ns %lld\n", MonotonicNs());
          std::fflush(stdout);
          std::_Exit(0);
        });
      }
    }
    return false;
  }

 private:
  bool m_seen = false;
};

// After `ms`, prints "close_ns N" and closes the visible top-level dialog as its close box
// would; the process then ends the way it normally does.
inline void CloseAfter(int ms) {
  QTimer::singleShot(ms, qApp, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible()) {
        std::printf("close_ns %lld\n", MonotonicNs());
        std::fflush(stdout);
        dialog->close();
        return;
      }
    }
  });
}

// Installs what the environment asks for: VENNOR_PROBE=first-paint, or
// VENNOR_PROBE_CLOSE_AFTER_MS=N.
inline void InstallFromEnvironment() {
  if (qEnvironmentVariable("VENNOR_PROBE") == QLatin1String("first-paint"))
    qApp->installEventFilter(new FirstPaintProbe);
  bool ok = false;
  const int closeMs = qEnvironmentVariableIntValue("VENNOR_PROBE_CLOSE_AFTER_MS", &ok);
  if (ok && closeMs >= 0) CloseAfter(closeMs);
}

}  // namespace probe
