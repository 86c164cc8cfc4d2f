// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/Session.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>

#include "platform/Log.h"
#include "session/SettingsCheck.h"

Session::Session(Settings settings, SessionSurface surface, ISocketStartup& sockets, ISessionEvents* events,
                 ISessionClock& clock, SessionOptions options)
    : m_settings(std::move(settings)),
      m_options(std::move(options)),
      m_surface(surface),
      m_clock(clock),
      m_feed(m_surface.dialog, m_settings.Value(kFeedServerAddress), sockets,
             m_options.diagnostics ? FeedReceiver::DiagnosticSink(m_options.diagnostics) : FeedReceiver::FileSink(stdout)),
      m_book(SnapshotConfig::FromSettings(m_settings)),
      m_renderer(m_options.diagnostics),
      m_overview(m_surface.dialog, m_settings) {
  m_renderInStep = m_options.renderLists && m_options.renderInStep;
  m_feed.SetLinkOptions(FeedLinkOptions::FromSettings(m_settings));
  m_feed.SetEvents(events);
  JournalOptions journal;
  if (JournalOptions::FromSettings(m_settings, &journal)) {
    journal.nowMs = [&clock = m_clock] { return clock.NowMs(); };
    m_journal = std::make_unique<Journal>(journal);
    m_feed.SetRecorder(m_journal.get());
  }
  if (m_options.alerts.on) {
    AlertWorker::Inputs in;
    in.options = AlertOptions::FromSettings(m_settings);
    in.tradingNow = m_options.alerts.tradingNow;
    in.watched = m_options.alerts.watched;
    in.names = [this](const QString& code) { return m_book.LookupName(code); };
    in.feedStatus = [this] { return m_feed.Status(); };
    in.notifier = m_options.alerts.notifier;
    in.onAlert = m_options.alerts.onAlert;
    m_alerts = std::make_unique<AlertWorker>(std::move(in), m_clock);
  }
}

Session::~Session() {
  Stop();
  m_feed.CloseConnection();
}

std::optional<JournalStatus> Session::JournalStatusNow() const {
  if (!m_journal) return std::nullopt;
  return m_journal->Status();
}

void Session::Start() {
  if (m_started) return;
  m_started = true;
  if (m_options.checkSettings) m_settingsProblems = SettingsProblems(m_settings);
  if (!m_settingsProblems.isEmpty())
    LogWarning(lcApp(), QStringLiteral("settings problems in %1: %2").arg(Settings::DefaultPath(), m_settingsProblems.join(QStringLiteral("; "))));
  if (m_journal) m_journal->Start();  // before the receive worker, which feeds it
  RecordEvent(journal::SessionEvent::Login, m_settings.Value(kFeedServerAddress));
  if (m_alerts) m_alerts->Start();    // before the render worker, which feeds it

  using Procedure = void (Session::*)(std::stop_token);
  static constexpr Procedure procedures[kWorkerCount] = {&Session::SnapshotWorker, &Session::ReceiveWorker,
                                                         &Session::RenderWorker, &Session::OverviewWorker};
  // Thread names (at most 15 characters) for ps, top and debuggers.
  static constexpr const char* names[kWorkerCount] = {"snapshot", "receive", "render", "overview"};
  const bool wanted[kWorkerCount] = {m_options.fetchCodeNames, true, m_options.renderLists, m_options.overview};
  bool first = true;
  for (int i = 0; i < kWorkerCount; ++i) {
    if (!wanted[i]) continue;
    if (!first) m_clock.Sleep(kStartSpacing, std::stop_token{});
    first = false;
    try {
      ++m_runningWorkers;
      m_workers[i] = std::jthread([this, procedure = procedures[i], name = names[i]](std::stop_token stop) {
        pthread_setname_np(pthread_self(), name);
        (this->*procedure)(stop);
        {
          MutexLock lock(m_workersMutex);
          --m_runningWorkers;
        }
        m_workersDone.notify_all();
      });
    } catch (const std::system_error&) {
      --m_runningWorkers;  // not started: its handle stays empty, the others run on
      if (i == kRenderWorker) {
        m_renderInStep = false;  // nothing to wait for
        m_renderedEvent.Set();
      }
    }
  }
}

void Session::SnapshotWorker(std::stop_token stop) {
  if (m_clock.Sleep(kSnapshotDelay, stop)) m_book.RefreshQuoteBook(true, stop);
}

void Session::ReceiveWorker(std::stop_token stop) {
  const bool connected = m_feed.Connect();  // a failure has been reported; ReceiveFrame retries
  if (!stop.stop_requested()) NoteConnect(connected, QStringLiteral("连接服务器失败"));
  if (m_options.afterFirstConnect) m_options.afterFirstConnect(connected);
  if (m_options.fetchCodeNames) m_book.RefreshQuoteBook(false, stop);
  while (!stop.stop_requested()) {
    m_feed.ReceiveFrame();
    if (m_feed.LastOutcome().action == FrameAction::Reconnected && !stop.stop_requested())
      NoteConnect(m_feed.LastOutcome().connected, QStringLiteral("连接中断"));
    if (m_options.afterFrame && !m_options.afterFrame(m_feed.LastOutcome())) {
      m_receiveEnded = true;  // after the frame's slot was stored: the render worker's last pass sees it
      m_frameEvent.Set();
      return;
    }
    m_frameEvent.Set();
    if (m_renderInStep) m_renderedEvent.Wait(stop);
  }
}

void Session::RenderWorker(std::stop_token stop) {
  const NameLookup names = [this](const QString& code) { return m_book.LookupName(code); };
  IListCtrl* const lists[kFeedListCount] = {m_surface.lists[0], m_surface.lists[1], m_surface.lists[2],
                                            m_surface.lists[3], m_surface.lists[4]};
  while (!stop.stop_requested()) {
    // Read before the pass: once the receive worker has ended, one more pass draws all it stored.
    const bool last = m_receiveEnded.load();
    if (last || m_frameEvent.Wait(stop)) {
      const unsigned drawn = m_renderer.RenderLists(m_feed.Slots(), lists, m_surface.ui, names);
      if (m_alerts && (!m_options.alerts.postGate || m_options.alerts.postGate()))
        m_alerts->Post(m_renderer.DisplayCopies(), drawn);
      if (m_options.afterRender) m_options.afterRender(drawn);
      m_renderedEvent.Set();
    }
    if (last) return;
  }
}

void Session::OverviewWorker(std::stop_token stop) {
  do {
    m_overview.UpdateMarketOverview(stop);
    if (m_journal && !stop.stop_requested()) {
      journal::PassEntry pass;
      pass.atMs = m_clock.NowMs();
      pass.labels = m_overview.LabelTexts();
      for (std::size_t i = 0; i < pass.indexChange.size(); ++i) pass.indexChange[i] = m_overview.IndexChange()[i].load();
      pass.staleSources = m_overview.StaleSources();
      m_journal->RecordPass(pass);  // one that repeats the last is not written again
    }
  } while (m_clock.Sleep(kOverviewPause, stop));
}

void Session::RecordEvent(journal::SessionEvent event, QString detail) {
  if (m_journal) m_journal->RecordEvent(journal::EventEntry{m_clock.NowMs(), event, std::move(detail)});
}

void Session::NoteConnect(bool connected, const QString& why) {
  if (!connected) {
    if (!m_feedDown) {
      m_feedDown = true;
      RecordEvent(journal::SessionEvent::OutageStart, why);
    }
    return;
  }
  if (m_feedDown) {
    m_feedDown = false;
    RecordEvent(journal::SessionEvent::OutageEnd);
  }
  RecordEvent(journal::SessionEvent::Connected);
}

bool Session::WaitForWorkersToEnd(std::stop_token stop) {
  MutexLock lock(m_workersMutex);
  return m_workersDone.wait(lock, stop, [this] { return m_runningWorkers.load() == 0; });
}

void Session::Stop() {
  for (std::jthread& worker : m_workers) worker.request_stop();
  m_feed.Stop();        // a blocked receive or connect returns
  m_frameEvent.Set();   // wakes the render worker (its wait also ends on the stop request)
  {
    MutexLock lock(m_workersMutex);
    if (!m_workersDone.wait_for(lock, std::chrono::seconds(5), [this] { return m_runningWorkers.load() == 0; })) {
      LogWarning(lcApp(), QStringLiteral("%1 worker(s) did not stop within 5 s; ending the process").arg(m_runningWorkers.load()));
      std::_Exit(3);
    }
  }
  for (std::jthread& worker : m_workers)
    if (worker.joinable()) worker.join();
  if (m_alerts) m_alerts->Stop();  // nothing posts to it any more
  // The receive worker has ended: the run's close and what it queued are written now.
  if (m_started) RecordEvent(journal::SessionEvent::WindowClosed);
  if (m_journal) m_journal->Stop();
}
