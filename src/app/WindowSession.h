// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's session and what comes with it: the settings the next session takes and the
// settings window that rewrites them, the session itself (made at Login, or earlier by
// Prepare), the notifier and the bus it shows alerts on, the alert intake, the replay of a
// day and the box of a feed outage.
//
// Thread contract: UI thread only, except where a member says otherwise.
#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "alerts/DesktopNotifier.h"
#include "app/SettingsDialog.h"
#include "session/Session.h"
#include "settings/Settings.h"

class CVennorDlg;

class WindowSession : private ISessionEvents {
 public:
  // UI thread. `dialog` owns the part and outlives it; `settings` gives the feed server and
  // the web hosts; `sockets` is the socket start-up the feed connection takes its reference
  // from (it must outlive the part).
  WindowSession(CVennorDlg& dialog, Settings settings, ISocketStartup& sockets);
  ~WindowSession() override;

  // The session: made by Login, or earlier by Prepare; null before. UI thread only (the
  // pointer itself: any thread, for the strip's StaleSources).
  Session* Current() const { return m_session.get(); }
  // Makes the session without starting it, if there is none, and returns it: Login then
  // starts this one. For set-up that must come before the workers (a test's connector, a
  // bench's recorder). UI thread only.
  Session& Prepare();
  // The teardown's stop step: the session goes, the notifier stays. UI thread.
  void End() { m_session.reset(); }
  // True once Login has started the workers. UI thread only.
  bool WorkersStarted() const { return m_session && m_session->Started(); }
  // Workers whose thread is still running. Any thread (for tests and diagnostics).
  int RunningWorkers() const { return m_session ? m_session->RunningWorkers() : 0; }
  // The journal's state; nullopt before Login and when Journal=0 turned it off. UI thread.
  std::optional<JournalStatus> JournalStatusNow() const;

  // The settings the window and the next Login use. UI thread.
  const Settings& CurrentSettings() const { return m_settings; }
  // StaleAfterSeconds of those settings. UI thread.
  int StaleAfterSeconds() const { return m_staleAfterSeconds; }
  // Opens the settings window (设置), or raises the one already open; `closed` runs when it
  // closes, told whether it saved. A save reads the settings again for the next Login and
  // for what the window itself reads (StockUrlTemplate, StaleAfterSeconds, Theme,
  // RiseFallColors), and says when a change waits for a new Login; Theme and RiseFallColors
  // repaint the window at once. Also the lists' menu entry 设置… and Ctrl+,. UI thread.
  void OpenSettings(std::function<void(bool saved)> closed = {});
  // The settings window while it is open, else null. UI thread.
  SettingsDialog* OpenSettingsDialog() const { return m_settingsDialog; }

  // The replayed day. UI thread only.
  struct Replay {
    QString path;
    QString day;
    double speed = 1;
  };
  // Before Create or DoModal: the window plays `day` of the journal at `path` at `speed`
  // times the recorded pace, with no feed connection (journal::ChooseReplayDay has accepted
  // them). Its session starts with the window; Login is off; the strip says what is
  // played. UI thread only.
  void SetReplay(const QString& path, const QString& day, double speed) { m_replay = Replay{path, day, speed}; }
  // True for a window that replays; Played() is then the day, else null. UI thread only.
  bool Replaying() const { return m_replay.has_value(); }
  const Replay* Played() const { return m_replay ? &*m_replay : nullptr; }
  // How the replay has gone so far. UI thread only.
  const ReplayProgress& ReplayProgressNow() const { return m_replayProgress; }
  // Runs on the UI thread after each replayed frame or pass has been drawn and at the end,
  // before the next one is played (tests read the lists frame by frame through it). UI thread.
  void SetReplayObserver(std::function<void(const ReplayProgress&)> observer) { m_replayObserver = std::move(observer); }

  // Before Prepare (or Login): the bus whose notification service shows the alerts
  // (default: the session bus). UI thread only.
  void SendAlertsOn(const QDBusConnection& bus) { m_alertBus = bus; }
  // The latest alert's summary (the strip shows it for a minute) and when it came by the
  // exchange's clock; empty and 0 before the first. UI thread only.
  const QString& LatestAlert() const { return m_alertSummary; }
  std::int64_t LatestAlertAtMs() const { return m_alertAtMs; }
  // How often the window asked for the trader's attention (an alert while it was not the
  // active window). UI thread only.
  int AttentionRequests() const { return m_attentionRequests; }

  // The box of the feed outage now open, or null. UI thread only.
  QWidget* OutageBox() const { return m_outageBox; }

 private:
  // ISessionEvents, on the receive thread: posted to the UI thread, never waited for.
  void ConnectFailed(const QString& message) override;
  void OutageEnded() override;
  void ShowOutageBox(const QString& message);  // UI thread; one box at a time
  void CloseOutageBox();                       // UI thread
  void OnReplayProgress(const ReplayProgress& progress);
  // An alert (UI thread): the latest for the strip, the trader's attention.
  void OnAlert(const QString& summary, std::int64_t atMs);

  CVennorDlg& m_dialog;
  Settings m_settings;  // read again when the settings window saves
  int m_staleAfterSeconds;
  ISocketStartup& m_sockets;
  std::optional<QDBusConnection> m_alertBus;
  std::unique_ptr<DesktopNotifier> m_notifier;  // made with the session, outlives it
  std::unique_ptr<Session> m_session;           // from Login (or Prepare) to the teardown
  QPointer<QWidget> m_outageBox;                // the open outage box, if any
  QPointer<SettingsDialog> m_settingsDialog;    // the open settings window, if any
  std::optional<Replay> m_replay;               // nullopt for a live window
  ReplayProgress m_replayProgress;
  std::function<void(const ReplayProgress&)> m_replayObserver;
  QString m_alertSummary;
  std::int64_t m_alertAtMs = 0;
  int m_attentionRequests = 0;
};
