// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a day window's query on a worker thread of its own and hands what it made to the UI
// thread, so that the UI thread never waits for a journal read.
//
// Cancel (and the destructor) request stop and return at once: the worker is not joined
// there but handed to a keeper that joins it once it has ended (and, at the process's end,
// joins whatever still runs). What a cancelled run made is never handed over.
//
// Thread contract: UI thread only (the thread that made the runner); `work` runs on the
// worker, the closure it returns on the UI thread.
#include <QObject>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

class DayQueryRunner {
 public:
  DayQueryRunner();
  ~DayQueryRunner();
  DayQueryRunner(const DayQueryRunner&) = delete;
  DayQueryRunner& operator=(const DayQueryRunner&) = delete;

  // Cancels the run before, then starts `work`; once it returns (and nothing cancelled the
  // run), the closure it gave back runs on the UI thread. `work` must end soon after stop is
  // requested.
  using Work = std::function<std::function<void()>(std::stop_token)>;
  void Run(Work work);
  void Cancel();
  // A run is under way (started and neither handed over nor cancelled).
  bool Busy() const { return m_busy; }

  struct Shared;  // what a run shares with its worker

 private:
  std::unique_ptr<QObject> m_receiver;  // the UI thread's end of the hand-over
  std::shared_ptr<Shared> m_shared;     // of the current run
  std::jthread m_thread;
  bool m_busy = false;
};
