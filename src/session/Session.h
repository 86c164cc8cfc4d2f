// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "alerts/AlertWorker.h"
#include "journal/DayEntries.h"
#include "feed/FeedReceiver.h"
#include "journal/Journal.h"
#include "journal/ReplayDay.h"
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

// How a replayed day goes, for the window's strip. Plain value; any thread.
struct ReplayProgress {
  enum class State { Playing, Ended, Failed };
  State state = State::Playing;
  std::int64_t recordedAtMs = 0;  // when the frame or pass last played was recorded; 0 before the first
  long long frames = 0;           // frames played so far
  long long passes = 0;           // overview passes shown so far
  QString problem;                // Failed: why, in Chinese
};

// Where the session draws. Every reference must outlive the session. The lists have their
// rows and columns by Start and keep them (the render worker plans with those counts).
struct SessionSurface {
  IDialogPort& dialog;
  IUiInvoker& ui;
  std::array<IListCtrl*, kFeedListCount> lists;  // FeedList order
};

// What a session runs besides the feed, and where it reports. The defaults are the window's
// session; vennor-cli runs the receive worker (and the render worker for --lists) and prints
// through the hooks. Plain value; give it to the constructor.
struct SessionOptions {
  // The snapshot worker's refresh, and the receive worker's download when the code-name
  // table is empty after the first connect. Off: the table holds what its owner loads into
  // it (Book().LoadFile()) and nothing is fetched.
  bool fetchCodeNames = true;
  // The render worker, which draws the five lists after each frame.
  bool renderLists = true;
  // With the render worker: the receive worker waits after each frame until a render pass
  // has drawn it, so every frame is drawn on its own and in order (vennor-cli --lists).
  // Off: frames that come faster than the lists are drawn share one pass.
  bool renderInStep = false;
  // The overview worker, which polls the status bar's web sources.
  bool overview = true;
  // Start logs what SettingsProblems finds (the settings that Login needs).
  bool checkSettings = true;
  // Where the receiver's and the renderer's diagnostics go; empty: standard output.
  std::function<void(std::string_view)> diagnostics;
  // On the receive worker, after the first connect, with what it returned.
  std::function<void(bool connected)> afterFirstConnect;
  // On the receive worker, after each ReceiveFrame, with its outcome (a list frame's slot is
  // Feed().Slots() under its mutex). False ends the receive worker; the render worker then
  // draws what is pending and ends too (see WaitForWorkersToEnd).
  std::function<bool(const FrameOutcome&)> afterFrame;
  // On the render worker, after each render pass, with the lists it drew (bit i: FeedList i):
  // handed to the UI invoker, whose in-memory kind has drawn them by then.
  std::function<void(unsigned drawn)> afterRender;

  // Alerts (AlertWorker), worked out on a worker of their own from what the render worker
  // drew: the render worker only posts it. Off unless `on`. The settings give the rules
  // (AlertOptions::FromSettings); the session's clock gives the time.
  struct Alerts {
    bool on = false;
    // On the render worker before each post: false leaves that pass out (a bench compares
    // frames with the engine at work and without in one run). Empty: every pass is posted.
    std::function<bool()> postGate;
    IAlertNotifier* notifier = nullptr;      // must outlive the session
    AlertEngine::TradingNow tradingNow;      // empty: the market counts as trading
    AlertEngine::Watched watched;            // any thread (WatchList::Contains)
    std::function<void(const Alert&)> onAlert;  // on the alert worker; must return at once
    // Every alert is kept in the session's journal (when it is on) as ToJournalEntry makes it.
    // This gets the same entry too, before onAlert; on the alert worker, must return at once.
    std::function<void(const journal::AlertEntry&)> journal;
  } alerts;

  // A day of the journal played into the window in place of the feed, at the recorded pace
  // divided by `speed`: its frames, notices and overview passes (the status bar). No feed
  // connection, no names or quotes fetched, no overview worker, no alerts; the journal gets
  // one entry, a Replay event naming the day (none with Journal=0), and removes no old day. The receive worker plays the day; the names come from
  // CodeNameMap.txt alone; each frame is drawn on its own (as renderInStep). Off unless `on`.
  struct Replay {
    bool on = false;
    QString path;      // the journal
    QString day;       // YYYY-MM-DD, one that journal::ChooseReplayDay accepted
    double speed = 1;  // > 0
    // On the UI thread (the receive worker waits for it, as for a draw): after each frame
    // or pass has been shown, and once when the day has ended or could not be read on.
    std::function<void(const ReplayProgress&)> progress;
  } replay;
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
          ISessionClock& clock = SystemSessionClock::Instance(), SessionOptions options = {});
  // Owner's thread: the stop step, then the connection closed. REQUIRES: calls into the
  // window that workers may be blocked in return (the UI invoker is closed) or are served.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Owner's thread; once (later calls do nothing). Checks the settings (SettingsProblems),
  // starts the journal's writer, then the workers that the options ask for (all four by
  // default) kStartSpacing apart. The first feed connect is the receive worker's first
  // step: the caller never waits for the network.
  void Start();
  // Owner's thread. The stop step: every worker asked to stop and woken wherever it waits
  // (socket, frame event, pauses, web transfers), then joined; should one not end within
  // 5 s, the process ends rather than free what it uses. Then the journal's queue is
  // written. Idempotent.
  void Stop();
  // Owner's thread, after Start. Waits until every started worker has ended by itself (the
  // afterFrame hook ended the receive worker) or `stop` is requested; true when they have.
  bool WaitForWorkersToEnd(std::stop_token stop);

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
  QuoteBook& Book() { return m_book; }
  MarketOverview& Overview() { return m_overview; }
  const MarketOverview& Overview() const { return m_overview; }
  // The alert worker; null unless the options turn alerts on. Any thread.
  AlertWorker* Alerts() { return m_alerts.get(); }
  // The journal the receiver records into; null when Journal=0 turns it off, and in a replay.
  // Any thread.
  Journal* FrameJournal() { return m_journal.get(); }
  // The journal's state; nullopt when it is off. Any thread.
  std::optional<JournalStatus> JournalStatusNow() const;

 private:
  void SnapshotWorker(std::stop_token stop);
  void ReceiveWorker(std::stop_token stop);
  void ReplayWorker(std::stop_token stop);  // in the receive worker's place with options.replay
  void RecordReplayMarker();  // replay worker: the Replay event, through a journal of its own
  void RenderWorker(std::stop_token stop);
  void OverviewWorker(std::stop_token stop);
  // Into the journal, when it is on. Any thread.
  void RecordEvent(journal::SessionEvent event, QString detail = QString());
  // Receive thread: what a connect that returned `connected` tells the journal.
  void NoteConnect(bool connected, const QString& why);

  const Settings m_settings;
  const SessionOptions m_options;
  SessionSurface m_surface;
  ISessionClock& m_clock;
  FeedReceiver m_feed;         // socket, the five slots and their mutex, the notice text
  QuoteBook m_book;  // the code-name table, its lock, CodeNameMap.txt
  ListRenderer m_renderer;     // the display copies (render worker only)
  MarketOverview m_overview;   // the five counts and the index changes (overview worker)
  std::unique_ptr<Journal> m_journal;  // null when off; its writer starts with Start
  std::unique_ptr<AlertWorker> m_alerts;  // null when off; started by Start, stopped after the workers
  AutoResetEvent m_frameEvent;  // set after every ReceiveFrame, waited for by the render worker
  std::atomic<bool> m_receiveEnded{false};  // the afterFrame hook ended the receive worker
  bool m_feedDown = false;  // receive thread: an OutageStart is journaled and its end not yet
  // renderInStep: set after every render pass, waited for by the receive worker; false when
  // the render worker did not start.
  AutoResetEvent m_renderedEvent;
  std::atomic<bool> m_renderInStep{false};

  bool m_started = false;  // owner's thread
  QStringList m_settingsProblems;  // owner's thread
  // Empty until Start; a started one stays joinable until the stop step, also after it has
  // ended by itself.
  std::jthread m_workers[kWorkerCount];
  std::atomic<int> m_runningWorkers{0};  // changed under m_workersMutex, read anywhere
  Mutex m_workersMutex;                  // with m_workersDone: the bounded wait of the stop step
  std::condition_variable_any m_workersDone;  // notified as each worker ends
};
