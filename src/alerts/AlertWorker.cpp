// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertWorker.h"

#include <pthread.h>

// Runs an AlertEngine as a local of the worker thread, so the engine needs no lock and only the
// mailbox is shared. Post merges the drawn lists into the mailbox and wakes the loop, which takes
// all of them at once, then runs the list rules, the feed rules and Tick with the lock released.
AlertWorker::AlertWorker(Inputs inputs, ISessionClock& clock) : m_inputs(std::move(inputs)), m_clock(clock) {}

AlertWorker::~AlertWorker() { Stop(); }

void AlertWorker::Start() {
  if (m_thread.joinable()) return;
  m_thread = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "alerts");
    Run(stop);
  });
}

void AlertWorker::Stop() {
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_posted.notify_all();
  m_thread.join();
}

void AlertWorker::Post(const std::array<ListRows, kListCount>& rows, unsigned drawn) {
  if (drawn == 0) return;
  {
    MutexLock lock(m_mutex);
    for (int i = 0; i < kListCount; ++i)
      if (drawn & (1u << i)) m_mailbox[i] = rows[i];
    // Or-ed in, so lists posted earlier and not yet taken stay marked: 0b00001 and then 0b00100
    // leave 0b00101.
    m_mailboxLists |= drawn;
  }
  m_posted.notify_one();
}

void AlertWorker::Run(std::stop_token stop) {
  AlertEngine engine(m_inputs.options, m_clock, m_inputs.tradingNow, m_inputs.watched, m_inputs.notifier,
                     m_inputs.onAlert);
  std::array<std::optional<ListRows>, kFeedListCount> taken;
  while (!stop.stop_requested()) {
    unsigned lists = 0;
    // With nothing held the feed is looked at less often: a quiet window wakes seldom.
    const auto wait = engine.Due() ? m_inputs.tick : 4 * m_inputs.tick;
    {
      MutexLock lock(m_mutex);
      m_clock.WaitFor(m_posted, lock, wait, stop, [this]() REQUIRES(m_mutex) { return m_mailboxLists != 0; });
      lists = m_mailboxLists;
      m_mailboxLists = 0;
      for (int i = 0; i < kListCount; ++i) {
        taken[i].reset();
        if (lists & (1u << i)) taken[i] = std::move(m_mailbox[i]);
      }
    }
    if (stop.stop_requested()) break;
    if (lists != 0) engine.OnLists(taken);
    // Runs on each wake, with or without posted lists, so the feed rules and held notices move on
    // while nothing is drawn.
    if (m_inputs.feedStatus) engine.OnFeed(m_inputs.feedStatus());
    engine.Tick();
  }
}
