// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IUiInvoker over the Qt event loop: a worker's call is queued to the UI thread and the
// worker blocks until it has run there, like a sent window message. Once the window has
// closed, every call (also one already waiting) returns false without running, so a
// teardown that joins workers can never deadlock on the UI thread.
#include "platform/ThreadAnnotations.h"
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "surface/WindowSurface.h"

class QtUiInvoker : public IUiInvoker {
 public:
  // UI thread only: the constructing thread is the UI thread.
  QtUiInvoker();
  // UI thread only. Closes first. REQUIRES: no worker calls Invoke any more.
  ~QtUiInvoker() override;

  // Any thread. On the UI thread runs `fn` at once; from another thread queues it and
  // blocks until the UI thread has run it (true) or the window has closed (false, `fn` not
  // run). A call whose `fn` is already running when the window closes waits for it.
  bool Invoke(const std::function<void()>& fn) override;
  // Any thread, the UI thread too. Queues `fn` to run on the UI thread and returns at once,
  // without waiting for it; false when the window has closed. `fn` is dropped unrun if the
  // window has closed by the time its turn comes.
  bool Post(std::function<void()> fn) override;

  // UI thread only. Marks the window closed: queued calls are dropped unrun and their
  // callers released; later calls return false at once. Idempotent.
  void Close();
  // Any thread.
  bool IsClosed() const;
  // Any thread. Workers blocked in Invoke right now (for tests and diagnostics).
  int WaitingCallers() const;

 private:
  struct Request {
    const std::function<void()>* fn = nullptr;
    bool running = false;  // guarded by m_mutex
    bool done = false;     // guarded by m_mutex
  };
  void RunOne();  // UI thread

  QThread* const m_uiThread;
  std::unique_ptr<QObject> m_context;  // lives on the UI thread; target of the queued calls
  mutable Mutex m_mutex;
  std::condition_variable_any m_cv;
  std::deque<std::shared_ptr<Request>> m_queue GUARDED_BY(m_mutex);
  bool m_closed GUARDED_BY(m_mutex) = false;
  int m_waiting GUARDED_BY(m_mutex) = 0;
};
