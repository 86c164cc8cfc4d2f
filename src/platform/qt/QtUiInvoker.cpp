// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/QtUiInvoker.h"

#include <QMetaObject>

// m_context is made here so that it belongs to the UI thread: queued calls aimed at it run in that
// thread's event loop, whichever thread posts them.
QtUiInvoker::QtUiInvoker() : m_uiThread(QThread::currentThread()), m_context(std::make_unique<QObject>()) {}

QtUiInvoker::~QtUiInvoker() {
  Close();
  m_context.reset();  // drops the queued RunOne calls with it
}

bool QtUiInvoker::Invoke(const std::function<void()>& fn) {
  if (QThread::currentThread() == m_uiThread) {
    if (IsClosed()) return false;
    fn();
    return true;
  }
  // Shared by this frame, the queue and RunOne, so the request survives whichever lets go first.
  // `fn` itself stays on the caller's stack.
  auto request = std::make_shared<Request>();
  request->fn = &fn;
  MutexLock lock(m_mutex);
  if (m_closed) return false;
  m_queue.push_back(request);
  ++m_waiting;
  lock.unlock();
  QMetaObject::invokeMethod(m_context.get(), [this] { RunOne(); }, Qt::QueuedConnection);
  lock.lock();
  // Closed releases the caller unless its fn is running: that fn reads the caller's stack.
  m_cv.wait(lock, [&]() REQUIRES(m_mutex) { return request->done || (m_closed && !request->running); });
  --m_waiting;
  return request->done;
}

void QtUiInvoker::RunOne() {
  std::shared_ptr<Request> request;
  {
    MutexLock lock(m_mutex);
    // Calls posted before Close still arrive afterwards and end here, finding the queue emptied.
    if (m_closed || m_queue.empty()) return;
    request = std::move(m_queue.front());
    m_queue.pop_front();
    request->running = true;
  }
  (*request->fn)();
  {
    // `done` changes under the mutex, so a worker between testing it and going to sleep can't miss
    // the wake-up below. All waiters share one condition variable, hence notify_all; each tests
    // its own request again.
    MutexLock lock(m_mutex);
    request->running = false;
    request->done = true;
  }
  m_cv.notify_all();
}

void QtUiInvoker::Close() {
  {
    MutexLock lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    m_queue.clear();
  }
  m_cv.notify_all();
}

bool QtUiInvoker::IsClosed() const {
  MutexLock lock(m_mutex);
  return m_closed;
}

int QtUiInvoker::WaitingCallers() const {
  MutexLock lock(m_mutex);
  return m_waiting;
}

bool QtUiInvoker::Post(std::function<void()> fn) {
  if (IsClosed()) return false;
  QMetaObject::invokeMethod(
      m_context.get(),
      [this, fn = std::move(fn)] {
        // Tested again because the window may have closed between posting and running.
        if (!IsClosed()) fn();
      },
      Qt::QueuedConnection);
  return true;
}
