#include "session/Session.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>

#include "platform/Log.h"
#include "session/SettingsCheck.h"

Session::Session(Settings settings, SessionSurface surface, ISocketStartup& sockets, ISessionEvents* events,
                 ISessionClock& clock)
    : m_settings(std::move(settings)),
      m_surface(surface),
      m_clock(clock),
      m_feed(m_surface.dialog, m_settings.Value(QString::fromLatin1(kFeedServerAddress)), sockets),
      m_codeNames(SnapshotConfig::FromSettings(m_settings)),
      m_overview(m_surface.dialog, m_settings) {
  m_feed.SetLinkOptions(FeedLinkOptions::FromSettings(m_settings));
  m_feed.SetEvents(events);
  JournalOptions journal;
  if (JournalOptions::FromSettings(m_settings, &journal)) {
    m_journal = std::make_unique<Journal>(journal);
    m_feed.SetRecorder(m_journal.get());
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
  m_settingsProblems = SettingsProblems(m_settings);
  if (!m_settingsProblems.isEmpty())
    LogWarning(lcApp(), QStringLiteral("settings problems in %1: %2").arg(Settings::DefaultPath(), m_settingsProblems.join(QStringLiteral("; "))));
  if (m_journal) m_journal->Start();  // before the receive worker, which feeds it

  using Procedure = void (Session::*)(std::stop_token);
  static constexpr Procedure procedures[kWorkerCount] = {&Session::SnapshotWorker, &Session::ReceiveWorker,
                                                         &Session::RenderWorker, &Session::OverviewWorker};
  // Thread names (at most 15 characters) for ps, top and debuggers.
  static constexpr const char* names[kWorkerCount] = {"snapshot", "receive", "render", "overview"};
  for (int i = 0; i < kWorkerCount; ++i) {
    if (i > 0) m_clock.Sleep(kStartSpacing, std::stop_token{});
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
    }
  }
}

void Session::SnapshotWorker(std::stop_token stop) {
  if (m_clock.Sleep(kSnapshotDelay, stop)) m_codeNames.RefreshQuoteBook(true, stop);
}

void Session::ReceiveWorker(std::stop_token stop) {
  m_feed.Connect();  // a failure has been reported; ReceiveFrame retries
  m_codeNames.RefreshQuoteBook(false, stop);
  while (!stop.stop_requested()) {
    m_feed.ReceiveFrame();
    m_frameEvent.Set();
  }
}

void Session::RenderWorker(std::stop_token stop) {
  const NameLookup names = [this](const QString& code) { return m_codeNames.LookupName(code); };
  IListCtrl* const lists[kFeedListCount] = {m_surface.lists[0], m_surface.lists[1], m_surface.lists[2],
                                            m_surface.lists[3], m_surface.lists[4]};
  while (!stop.stop_requested()) {
    if (m_frameEvent.Wait(stop)) m_renderer.RenderLists(m_feed.Slots(), lists, m_surface.ui, names);
  }
}

void Session::OverviewWorker(std::stop_token stop) {
  do {
    m_overview.UpdateMarketOverview(stop);
  } while (m_clock.Sleep(kOverviewPause, stop));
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
  // The receive worker has ended: what it queued is written now.
  if (m_journal) m_journal->Stop();
}
