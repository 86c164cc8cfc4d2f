// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

#include <QDateTime>

namespace {

class RealClock final : public Clock {
 public:
  std::int64_t NowMs() override { return QDateTime::currentMSecsSinceEpoch(); }

  std::int64_t SteadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override {
    Mutex mutex;
    std::condition_variable_any cv;
    MutexLock lock(mutex);
    // The predicate is only the stop request: a spurious wake-up goes back to sleep.
    return !cv.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
  }

  bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit,
               std::stop_token stop, const std::function<bool()>& done) override {
    return cv.wait_for(lock, stop, limit, done);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}
