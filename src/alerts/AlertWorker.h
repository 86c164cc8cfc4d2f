// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alert engine on a thread of its own, so that no rule and no sending runs on the
// receive or render thread. The render thread posts what it drew and goes on: the post
// copies the lists' shown rows (ListRenderer::ShownRows) under a lock that the worker holds
// only to take them, and a
// list posted again before the worker took it is replaced (the latest wins).
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "alerts/AlertEngine.h"
#include "platform/ThreadAnnotations.h"

class AlertWorker {
 public:
  struct Inputs {
    AlertOptions options;
    AlertEngine::TradingNow tradingNow;
    AlertEngine::Watched watched;
    // Called on the worker about every `tick` while a notice or summary is held, every
    // fourth tick otherwise.
    std::function<FeedStatus()> feedStatus;
    IAlertNotifier* notifier = nullptr;    // must outlive the worker
    std::function<void(const Alert&)> onAlert;  // on the worker; must return at once
    std::chrono::milliseconds tick{250};
  };

  // Owner's thread. `clock` must outlive the worker. Nothing runs until Start.
  AlertWorker(Inputs inputs, ISessionClock& clock);
  // Owner's thread: Stop.
  ~AlertWorker();
  AlertWorker(const AlertWorker&) = delete;
  AlertWorker& operator=(const AlertWorker&) = delete;

  // Owner's thread. Start once; Stop joins the worker (idempotent).
  void Start();
  void Stop();

  // Any thread (the render thread). `drawn`: bit i for each list rows[i] holds a drawing of.
  void Post(const std::array<ListRows, kListCount>& rows, unsigned drawn);

 private:
  void Run(std::stop_token stop);

  Inputs m_inputs;
  ISessionClock& m_clock;
  std::jthread m_thread;

  Mutex m_mutex;
  std::condition_variable_any m_posted;
  std::array<ListRows, kListCount> m_mailbox GUARDED_BY(m_mutex);
  unsigned m_mailboxLists GUARDED_BY(m_mutex) = 0;
};
