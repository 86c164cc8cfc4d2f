// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/Session.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>

#include "alerts/AlertEntry.h"
#include "platform/Log.h"
#include "journal/ReplayPace.h"
#include "session/SettingsCheck.h"

Session::Session(Settings settings, SessionSurface surface, ISocketStartup& sockets, ISessionEvents* events,
                 ISessionClock& clock, SessionOptions options)
    : m_settings(std::move(settings)),
      m_options(std::move(options)),
      m_surface(surface),
      m_clock(clock),
      m_feed(m_surface.dialog, m_settings.Value(kFeedServerAddress), sockets,
             m_options.diagnostics ? FeedReceiver::DiagnosticSink(m_options.diagnostics) : FeedReceiver::FileSink(stdout)),
      m_book(SnapshotConfig::FromSettings(m_settings), QString(), clock),
      m_renderer(m_options.diagnostics),
      m_overview(m_surface.dialog, m_settings, clock) {
  const bool replay = m_options.replay.on;
  m_renderInStep = m_options.renderLists && (m_options.renderInStep || replay);
  m_feed.SetLinkOptions(FeedLinkOptions::FromSettings(m_settings));
  m_feed.SetEvents(events);
  m_feed.SetClock(m_clock);
  JournalOptions journal;
  if (!replay && JournalOptions::FromSettings(m_settings, &journal)) {
    journal.clock = &m_clock;
    m_journal = std::make_unique<Journal>(journal);
    m_feed.SetRecorder(m_journal.get());
  }
  if (m_options.alerts.on && !replay) {
    AlertWorker::Inputs in;
    in.options = AlertOptions::FromSettings(m_settings);
    in.tradingNow = m_options.alerts.tradingNow;
    in.watched = m_options.alerts.watched;
    in.feedStatus = [this] { return m_feed.Status(); };
    in.notifier = m_options.alerts.notifier;
    // The alert worker stops before the journal (Stop), so the journal outlives every call.
    in.onAlert = [recorder = m_journal.get(), journal = m_options.alerts.journal,
                  onAlert = m_options.alerts.onAlert](const Alert& alert) {
      if (recorder || journal) {
        const journal::AlertEntry entry = ToJournalEntry(alert);
        if (recorder) recorder->RecordAlert(entry);
        if (journal) journal(entry);
      }
      if (onAlert) onAlert(alert);
    };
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
  const bool replay = m_options.replay.on;
  if (m_options.checkSettings && !replay) m_settingsProblems = SettingsProblems(m_settings);
  if (!m_settingsProblems.isEmpty())
    LogWarning(lcApp(), QStringLiteral("settings problems in %1: %2").arg(Settings::DefaultPath(), m_settingsProblems.join(QStringLiteral("; "))));
  if (m_journal) m_journal->Start();  // before the receive worker, which feeds it
  RecordEvent(journal::SessionEvent::Login, m_settings.Value(kFeedServerAddress));
  if (m_alerts) m_alerts->Start();    // before the render worker, which feeds it
  if (m_options.renderLists) {
    IListCtrl* const lists[kFeedListCount] = {m_surface.lists[0], m_surface.lists[1], m_surface.lists[2],
                                              m_surface.lists[3], m_surface.lists[4]};
    // Here, on the lists' thread; the render worker plans with their counts. A list left
    // pending behind a waiting hand-off is drawn in the pass its take wakes.
    m_renderer.Bind(lists, [this] { m_frameEvent.Set(); });
  }

  using Procedure = void (Session::*)(std::stop_token);
  static constexpr Procedure procedures[kWorkerCount] = {&Session::SnapshotWorker, &Session::ReceiveWorker,
                                                         &Session::RenderWorker, &Session::OverviewWorker};
  // Thread names (at most 15 characters) for ps, top and debuggers.
  static constexpr const char* names[kWorkerCount] = {"snapshot", "receive", "render", "overview"};
  const bool wanted[kWorkerCount] = {m_options.fetchCodeNames && !replay, true, m_options.renderLists,
                                     m_options.overview && !replay};
  bool first = true;
  for (int i = 0; i < kWorkerCount; ++i) {
    if (!wanted[i]) continue;
    if (!first) m_clock.Sleep(kStartSpacing, std::stop_token{});
    first = false;
    try {
      ++m_runningWorkers;
      const Procedure procedure = replay && i == kReceiveWorker ? &Session::ReplayWorker : procedures[i];
      m_workers[i] = std::jthread([this, procedure, name = replay && i == kReceiveWorker ? "replay" : names[i]](std::stop_token stop) {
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

void Session::RecordReplayMarker() {
  JournalOptions options;
  if (!JournalOptions::FromSettings(m_settings, &options)) return;
  options.clock = &m_clock;
  options.removeOldDays = false;  // the day played must not go while it plays
  // Written and let go at once: a live window started meanwhile journals as it would.
  Journal marker(options);
  marker.Start();
  marker.RecordEvent(journal::EventEntry{m_clock.NowMs(), journal::SessionEvent::Replay, m_options.replay.day});
  marker.Stop();
  if (const JournalStatus status = marker.Status(); status.written == 0)
    LogWarning(lcJournal(), QStringLiteral("the replay of %1 left no mark in the journal (%2)")
                                .arg(m_options.replay.day, status.problem.isEmpty() ? QStringLiteral("another window writes it") : status.problem));
}

void Session::ReplayWorker(std::stop_token stop) {
  // However the day ends, the render worker draws what is pending and ends too.
  struct EndRender {
    Session& s;
    ~EndRender() {
      s.m_receiveEnded = true;
      s.m_frameEvent.Set();
    }
  } endRender{*this};
  const SessionOptions::Replay& replay = m_options.replay;
  ReplayProgress progress;
  // Shown on the UI thread before the worker goes on; false once the window has closed.
  auto report = [&] { return !replay.progress || m_surface.ui.Invoke([&] { replay.progress(progress); }); };
  auto fail = [&](const QString& problem, const QString& detail) {
    LogWarning(lcJournal(), QStringLiteral("replay of %1 ended: %2").arg(replay.day, detail));
    progress.state = ReplayProgress::State::Failed;
    progress.problem = problem;
    report();
  };
  m_book.LoadFile();  // the names the window has, nothing fetched
  RecordReplayMarker();

  QString error;
  const auto reader = journal::JournalReader::Open(replay.path, &error);
  if (!reader) return fail(QStringLiteral("无法再打开记录文件"), error);
  journal::ReplayDay day(*reader, replay.day);
  journal::ReplayPace pace(replay.day, replay.speed);
  LogInfo(lcJournal(), QStringLiteral("replaying %1 of %2 at %3 times the recorded pace")
                           .arg(replay.day, replay.path).arg(replay.speed));
  // Steady readings of the session's clock, as durations since its start.
  const auto steadyNow = [this] { return std::chrono::milliseconds(m_clock.SteadyMs()); };
  const auto start = steadyNow();
  journal::ReplayDay::Item item;
  while (!stop.stop_requested()) {
    if (!day.Next(&item, &error, stop)) {
      if (stop.stop_requested()) return;
      if (!error.isEmpty()) return fail(QStringLiteral("记录文件读到一半出错, 回放停止"), error);
      break;
    }
    // A long recorded pause (the window closed at lunch) is waited out in steps, each logged.
    const auto due = start + pace.Due(item.atMs);
    for (auto now = steadyNow(); now < due; now = steadyNow()) {
      const auto wake = journal::NextReplayWake(now, due);
      if (!m_clock.Sleep(wake - now, stop)) return;
      if (wake < due)
        LogInfo(lcJournal(), QStringLiteral("replay: waiting out a recorded pause, %1 s to go")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(due - wake).count()));
    }
    if (item.kind == journal::ReplayDay::Item::Kind::Pass) {
      m_overview.ShowPass(item.pass.labels, item.pass.indexChange, item.pass.staleSources);
      ++progress.passes;
    } else if (item.frame.kind == kListFrameKind) {
      const auto* records = reinterpret_cast<const std::uint8_t*>(item.frame.payload.constData());
      if (m_feed.StoreList(item.frame.listId, records, static_cast<std::uint32_t>(item.frame.RecordCount())) > 0) {
        m_frameEvent.Set();
        if (m_renderInStep) m_renderedEvent.Wait(stop);  // drawn before the next frame is stored
      }
      ++progress.frames;
    } else if (item.frame.kind == kNoticeFrameKind) {
      m_feed.AddNotice(item.frame.NoticeText());
      ++progress.frames;
    }
    if (stop.stop_requested()) return;
    progress.recordedAtMs = item.atMs;
    if (!report()) return;
  }
  if (stop.stop_requested()) return;
  LogInfo(lcJournal(), QStringLiteral("replay of %1 ended: %2 frames, %3 passes").arg(replay.day).arg(progress.frames).arg(progress.passes));
  progress.state = ReplayProgress::State::Ended;
  report();
}

void Session::RenderWorker(std::stop_token stop) {
  const NameLookup names = [this](const QString& code) { return m_book.LookupName(code); };
  IListCtrl* const lists[kFeedListCount] = {m_surface.lists[0], m_surface.lists[1], m_surface.lists[2],
                                            m_surface.lists[3], m_surface.lists[4]};
  while (!stop.stop_requested()) {
    // Read before the pass: once the receive worker has ended, one more pass draws all it stored.
    const bool last = m_receiveEnded.load();
    if (last || m_frameEvent.Wait(stop)) {
      // Frames drawn in step, and the last pass, reach the lists each in turn.
      const WaitingList waiting = last || m_renderInStep ? WaitingList::kMerge : WaitingList::kLeaveInSlot;
      const unsigned drawn = m_renderer.RenderLists(m_feed.Slots(), lists, m_surface.ui, names, waiting);
      if (m_alerts && (!m_options.alerts.postGate || m_options.alerts.postGate()))
        m_alerts->Post(m_renderer.ShownRows(), drawn);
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
  m_renderer.StopWaking();  // a take still queued on the UI thread wakes nothing
  if (m_alerts) m_alerts->Stop();  // nothing posts to it any more
  // The receive worker has ended: the run's close and what it queued are written now.
  if (m_started) RecordEvent(journal::SessionEvent::WindowClosed);
  if (m_journal) m_journal->Stop();
}
