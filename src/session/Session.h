#pragma once
// One run of the client, from Login to the close: the feed receiver, the code-name table,
// the renderer, the market overview and the journal, the four workers with their schedule,
// and the stop step. No widgets: it reaches the screen only through the window surface it is
// given (the dialog port, the five list controls, the UI invoker), and tells the window what
// happens on the feed through ISessionEvents, so that no worker ever waits for a person.
//
// The window, vennor-cli, the bench and the tests all drive it through this interface.
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "feed/FeedReceiver.h"
#include "journal/Journal.h"
#include "lists/RenderLists.h"
#include "overview/MarketOverview.h"
#include "surface/ListCtrl.h"
#include "platform/Sync.h"
#include "platform/ThreadAnnotations.h"
#include "surface/WindowSurface.h"
#include "session/SessionClock.h"
#include "settings/Settings.h"
#include "web/QuoteBook.h"

// What the session tells its view as it happens: the feed's events (a failed connect that
// the trader is to see, the end of that outage). Called on a worker thread; each call must
// return at once (the window posts what it shows to its own thread).
class ISessionEvents : public IFeedEvents {};

// Where the session draws. Every reference must outlive the session.
struct SessionSurface {
  IDialogPort& dialog;
  IUiInvoker& ui;
  std::array<IListCtrl*, kFeedListCount> lists;  // FeedList order
};

class Session {
 public:
  // The four workers, in the order they start.
  enum Worker { kSnapshotWorker, kReceiveWorker, kRenderWorker, kOverviewWorker, kWorkerCount };
  // The schedule: the pause between starting two workers, the snapshot worker's wait before
  // its one refresh, the overview worker's pause after each pass.
  static constexpr std::chrono::milliseconds kStartSpacing{10};
  static constexpr std::chrono::milliseconds kSnapshotDelay{60000};
  static constexpr std::chrono::milliseconds kOverviewPause{6000};

  // Owner's thread (the window's UI thread). Nothing runs until Start. `events` null: a
  // failed connect goes to the dialog port's MessageBox (vennor-cli, whose boxes are lines
  // on standard error). `sockets`, `events` and `clock` must outlive the session.
  Session(Settings settings, SessionSurface surface, ISocketStartup& sockets, ISessionEvents* events = nullptr,
          ISessionClock& clock = SystemSessionClock::Instance());
  // Owner's thread: the stop step, then the connection closed. REQUIRES: calls into the
  // window that workers may be blocked in return (the UI invoker is closed) or are served.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Owner's thread; once (later calls do nothing). Checks the settings (SettingsProblems),
  // starts the journal's writer, then the four workers kStartSpacing apart. The first feed
  // connect is the receive worker's first step: the caller never waits for the network.
  void Start();
  // Owner's thread. The stop step: every worker asked to stop and woken wherever it waits
  // (socket, frame event, pauses, web transfers), then joined; should one not end within
  // 5 s, the process ends rather than free what it uses. Then the journal's queue is
  // written. Idempotent.
  void Stop();

  // Owner's thread. True once Start has run.
  bool Started() const { return m_started; }
  // Any thread. Workers whose thread is still running.
  int RunningWorkers() const { return m_runningWorkers.load(); }
  // Owner's thread. What Start found wrong with the settings that Login needs.
  const QStringList& SettingsProblemsFound() const { return m_settingsProblems; }
  // Any thread (immutable).
  const Settings& SessionSettings() const { return m_settings; }
  ISessionClock& Clock() { return m_clock; }

  // The components, each with its own thread contract. Set-up calls (a connector, a
  // recorder, notice limits) belong before Start.
  FeedReceiver& Feed() { return m_feed; }
  QuoteBookStore& CodeNames() { return m_codeNames; }
  MarketOverview& Overview() { return m_overview; }
  const MarketOverview& Overview() const { return m_overview; }
  // The journal the receiver records into; null when Journal=0 turns it off. Any thread.
  Journal* FrameJournal() { return m_journal.get(); }
  // The journal's state; nullopt when it is off. Any thread.
  std::optional<JournalStatus> JournalStatusNow() const;

 private:
  void SnapshotWorker(std::stop_token stop);
  void ReceiveWorker(std::stop_token stop);
  void RenderWorker(std::stop_token stop);
  void OverviewWorker(std::stop_token stop);

  const Settings m_settings;
  SessionSurface m_surface;
  ISessionClock& m_clock;
  FeedReceiver m_feed;         // socket, the five slots and their mutex, the notice text
  QuoteBookStore m_codeNames;  // the code-name table, its lock, CodeNameMap.txt
  ListRenderer m_renderer;     // the display copies (render worker only)
  MarketOverview m_overview;   // the five counts and the index changes (overview worker)
  std::unique_ptr<Journal> m_journal;  // null when off; its writer starts with Start
  AutoResetEvent m_frameEvent;  // set after every ReceiveFrame, waited for by the render worker

  bool m_started = false;  // owner's thread
  QStringList m_settingsProblems;  // owner's thread
  // Empty until Start; a started one stays joinable until the stop step, also after it has
  // ended by itself.
  std::jthread m_workers[kWorkerCount];
  std::atomic<int> m_runningWorkers{0};  // changed under m_workersMutex, read anywhere
  Mutex m_workersMutex;                  // with m_workersDone: the bounded wait of the stop step
  std::condition_variable_any m_workersDone;  // notified as each worker ends
};
