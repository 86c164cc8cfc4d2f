// SPDX-License-Identifier: GPL-3.0-or-later
#include "dayview/DayQueryRunner.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/ThreadAnnotations.h"

struct DayQueryRunner::Shared {
  Mutex mutex;
  QObject* receiver = nullptr;              // set before the worker starts; valid while `alive`
  bool alive GUARDED_BY(mutex) = true;     // false once the run is cancelled
  std::atomic<bool> ended{false};
};

namespace {

// Workers of cancelled runs until they end. Joined when the next one comes (those that have
// ended) and at the process's end (all).
class Keeper {
 public:
  ~Keeper() {
    MutexLock lock(m_mutex);
    m_threads.clear();  // joins
  }
  void Keep(std::jthread thread, std::shared_ptr<DayQueryRunner::Shared> shared);

 private:
  Mutex m_mutex;
  std::vector<std::pair<std::jthread, std::shared_ptr<DayQueryRunner::Shared>>> m_threads GUARDED_BY(m_mutex);
};

bool StillAlive(DayQueryRunner::Shared& shared) {
  MutexLock lock(shared.mutex);
  return shared.alive;
}

Keeper& TheKeeper() {
  static Keeper keeper;
  return keeper;
}

}  // namespace

void Keeper::Keep(std::jthread thread, std::shared_ptr<DayQueryRunner::Shared> shared) {
  MutexLock lock(m_mutex);
  std::erase_if(m_threads, [](const auto& kept) { return kept.second->ended.load(); });  // joins: it has ended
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
    MutexLock lock(shared->mutex);
    // Posted under the lock: a Cancel on the UI thread waits for it, so the receiver is there.
    if (shared->alive && !stop.stop_requested() && done)
      QMetaObject::invokeMethod(
          shared->receiver,
          [this, shared, done = std::move(done)] {
            if (!StillAlive(*shared)) return;  // cancelled after it was posted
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
    MutexLock lock(m_shared->mutex);
    m_shared->alive = false;
  }
  m_thread.request_stop();
  TheKeeper().Keep(std::move(m_thread), std::move(m_shared));
  m_shared.reset();
}
