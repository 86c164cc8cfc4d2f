// SPDX-License-Identifier: GPL-3.0-or-later
#include "dayview/DayQueryRunner.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

struct DayQueryRunner::Shared {
  std::mutex mutex;
  QObject* receiver = nullptr;  // valid while `alive`
  bool alive = true;            // guarded by mutex; false once the run is cancelled
  std::atomic<bool> ended{false};
};

namespace {

// Workers of cancelled runs until they end. Joined when the next one comes (those that have
// ended) and at the process's end (all).
class Keeper {
 public:
  ~Keeper() {
    std::lock_guard lock(m_mutex);
    m_threads.clear();  // joins
  }
  void Keep(std::jthread thread, std::shared_ptr<DayQueryRunner::Shared> shared);

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::jthread, std::shared_ptr<void>>> m_threads;
};

Keeper& TheKeeper() {
  static Keeper keeper;
  return keeper;
}

}  // namespace

void Keeper::Keep(std::jthread thread, std::shared_ptr<DayQueryRunner::Shared> shared) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_threads, [](const auto& kept) {
    return static_cast<const DayQueryRunner::Shared*>(kept.second.get())->ended.load();  // joins: it has ended
  });
  m_threads.emplace_back(std::move(thread), std::move(shared));
}

DayQueryRunner::DayQueryRunner() : m_receiver(std::make_unique<QObject>()) {}

DayQueryRunner::~DayQueryRunner() {
  Cancel();
  m_receiver.reset();  // drops a hand-over already posted
}

void DayQueryRunner::Run(Work work) {
  Cancel();
  auto shared = std::make_shared<Shared>();
  shared->receiver = m_receiver.get();
  m_shared = shared;
  m_busy = true;
  m_thread = std::jthread([this, shared, work = std::move(work)](std::stop_token stop) {
    std::function<void()> done = work(stop);
    std::lock_guard lock(shared->mutex);
    // Posted under the lock: a Cancel on the UI thread waits for it, so the receiver is there.
    if (shared->alive && !stop.stop_requested() && done)
      QMetaObject::invokeMethod(
          shared->receiver,
          [this, shared, done = std::move(done)] {
            if (!shared->alive) return;  // cancelled after it was posted
            m_busy = false;
            done();
          },
          Qt::QueuedConnection);
    shared->ended = true;
  });
}

void DayQueryRunner::Cancel() {
  m_busy = false;
  if (!m_shared) return;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->alive = false;
  }
  m_thread.request_stop();
  TheKeeper().Keep(std::move(m_thread), std::move(m_shared));
  m_shared.reset();
}
