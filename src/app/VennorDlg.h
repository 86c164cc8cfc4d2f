// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: five lists, the notice box, the login box and the status bar, built from
// dialog template 102. It is the session's view: template, painting, colours, data exchange,
// the status strip, menus and keys. At Login it makes the session (src/session), which owns
// the feed, the names, the overview, the journal and the four workers, and reaches the
// window only through DialogPort(), ListControls() and UiInvoker(); what happens on the feed
// comes back as ISessionEvents, posted to the UI thread.
//
// Thread contract: UI thread only, except where a member says otherwise.
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>

#include "alerts/DesktopNotifier.h"
#include "app/SettingsDialog.h"
#include "app/StatusStrip.h"
#include "app/WindowState.h"
#include "dayview/DayWindows.h"
#include "app/VennorDialogPort.h"
#include "exchange/ExchangeCalendar.h"
#include "lists/RankingSort.h"
#include "platform/qt/TemplateDialog.h"
#include "platform/qt/XListCtrl.h"
#include "session/Session.h"
#include "settings/Settings.h"
#include "watch/WatchList.h"

class ListActions;

class CVennorDlg : public CTemplateDialog, private ISessionEvents {
 public:
  // UI thread. `presenter` shows the window's message boxes and must outlive the object.
  // `settings` gives the feed server and the web hosts; `sockets` is the socket start-up the
  // feed connection takes its reference from.
  explicit CVennorDlg(IMessagePresenter& presenter = DefaultMessagePresenter(),
                      Settings settings = Settings::Load(),
                      ISocketStartup& sockets = SystemSocketStartup::Instance());
  // Any thread: what the logic writes to (labels, notice box, message boxes).
  IDialogPort& DialogPort() { return m_port; }

  // UI thread. Teardown: calls into the window are refused from the first step on (so a
  // worker blocked in one is released), then the session goes (its stop step), then the
  // window, then the members in reverse order of declaration (the lists last).
  ~CVennorDlg() override;

  // The five list controls in FeedList order, as the renderer takes them. The array is fixed
  // for the object's life; any thread may read it, the controls themselves are UI thread only.
  IListCtrl* const (&ListControls() const)[5] { return m_listControls; }
  // The list control with template id `id`, or null. UI thread only.
  CXListCtrl* ListControl(int id);
  // Copying from list `which` and exporting it; null before the window is built or once it
  // has gone. UI thread only.
  ListActions* Actions(FeedList which) const;

  // The session: made by Login, or earlier by PrepareSession; null before. UI thread only.
  Session* CurrentSession() { return m_session.get(); }
  // Makes the session without starting it, if there is none, and returns it: Login then
  // starts this one. For set-up that must come before the workers (a test's connector, a
  // bench's recorder). UI thread only.
  Session& PrepareSession();

  // Before Create or DoModal: the window plays `day` of the journal at `path` at `speed`
  // times the recorded pace, with no feed connection (journal::ChooseReplayDay has accepted
  // them). Its session starts with the window; Login is off; the strip says what is
  // played. UI thread only.
  void SetReplay(const QString& path, const QString& day, double speed);
  // True for a window that replays. UI thread only.
  bool Replaying() const { return m_replay.has_value(); }
  // How the replay has gone so far. UI thread only.
  const ReplayProgress& ReplayProgressNow() const { return m_replayProgress; }
  // Runs on the UI thread after each replayed frame or pass has been drawn and at the end,
  // before the next one is played (tests read the lists frame by frame through it). UI thread.
  void SetReplayObserver(std::function<void(const ReplayProgress&)> observer) { m_replayObserver = std::move(observer); }

  // The change values the index labels are coloured by (kIndexStatusLabels order): the
  // session's, all 0 before there is one. Any thread.
  const std::atomic<float> (&IndexChanges() const)[4];
  // True once the Login button has started the workers. UI thread only.
  bool WorkersStarted() const { return m_session && m_session->Started(); }
  // Workers whose thread is still running. Any thread (for tests and diagnostics).
  int RunningWorkers() const;
  // What the status strip shows now (its label may elide it). UI thread only.
  StripView StatusStrip() const { return m_stripView; }
  // Works the strip and the lists' stale mark out again at once (the window does it every
  // second, from its clock). UI thread only.
  void RefreshStatusStrip();
  // The trading days, from the holiday file read when the window was made. Any thread.
  const ExchangeCalendar& Calendar() const { return m_calendar; }
  // The overview sources whose labels are drawn stale (SourceBit each); 0
  // before there is a session. Any thread.
  unsigned StaleSources() const;
  // Repaints the status labels whose source has become stale or current since the last
  // call, and tells assistive technology (the window does it every second). UI thread only.
  void RefreshLabelStaleness();
  // The journal's state; nullopt before Login and when Journal=0 turned it off. UI thread.
  std::optional<JournalStatus> JournalStatusNow() const;
  // The last clicked heading of the ranking list. UI thread only.
  int SortColumn() const { return m_rankingSort.SortColumn(); }
  // The direction of the ranking list's sort (true before any click). UI thread only.
  bool SortAscending() const { return m_rankingSort.Ascending(); }
  // The ranking list's sort (column, direction of the last sort, whether one is held), and
  // taking a kept one: the list is sorted so at once and after every frame, with its arrow.
  // False for a column the list does not have. UI thread only.
  const RankingSort& RankingSortState() const { return m_rankingSort; }
  bool SetRankingSort(int column, bool ascending);

  // The own widths of a list's columns in pixels, in the list's column order: the template's,
  // or the user's drag (the list shares any extra room among the columns not dragged; its
  // header shows the result). UI thread only.
  QList<int> ColumnWidths(FeedList which) const;
  // Gives a list these widths as a user's drag would (0 or the template's width: the
  // template's); a count other than its column count or a width outside [0, kMaxColumnWidth]
  // changes nothing (false). UI thread only.
  bool SetColumnWidths(FeedList which, const QList<int>& widths);
  // 恢复默认布局: every list's columns as the template has them (widths, order, all shown)
  // and the window at its opening size, normal, centred on its screen. UI thread only.
  void RestoreDefaultLayout();

  // Before Create or DoModal: the window's state is read from `path` when the window is
  // built (a damaged or foreign file: the defaults, one log line) and written there when it
  // closes. Without it the window starts from the template and keeps nothing. UI thread only.
  void KeepStateIn(const QString& path) { m_statePath = path; }
  // What the window would keep now; the geometry is empty while there is no window. UI thread.
  WindowState StateNow() const;
  // Puts the window in `state` (moved and shrunk so that the whole window, frame included,
  // lies on one screen). UI thread, with the window built.
  void ApplyState(const WindowState& state);
  // The lists' text size in percent (kListZoomSteps; Ctrl+=, Ctrl+- and Ctrl+0 step it), kept
  // with the window's state. A size that is not a step changes nothing (false). UI thread,
  // with the window built.
  int ListZoom() const { return m_listZoom; }
  bool SetListZoom(int percent);
  // The notice text the receiver keeps (what the notice box shows). UI thread.
  QString NoticeText() const;
  // What the account box held at the last closing data exchange. UI thread only.
  QString AccountText() const { return m_accountText; }
  // The box of the feed outage now open, or null. UI thread only.
  QWidget* OutageBox() const { return m_outageBox; }
  // Opens a stock's page (a double-click on a row). Default: QDesktopServices::openUrl.
  // Tests set their own. UI thread only.
  using UrlOpener = std::function<bool(const QUrl&)>;
  void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
  // The list titles' font and the window's icon. UI thread only.
  const QFont& TitleFont() const { return m_titleFont; }
  const QIcon& AppIcon() const { return m_appIcon; }
  // Opens the settings window (设置), or raises the one already open; `closed` runs when it
  // closes, told whether it saved. A save reads the settings again for the next Login and
  // for what the window itself reads (StockUrlTemplate, StaleAfterSeconds, Theme,
  // RiseFallColors), and says when a
  // change waits for a new Login; Theme and RiseFallColors repaint the window at once. Also
  // the lists' menu entry 设置… and Ctrl+,. UI thread.
  void OpenSettings(std::function<void(bool saved)> closed = {});
  // The settings window while it is open, else null. UI thread.
  SettingsDialog* OpenSettingsDialog() const { return m_settingsDialog; }
  // The settings the window and the next Login use. UI thread.
  const Settings& CurrentSettings() const { return m_settings; }

  // Before Create or DoModal: the watch list (自选) is `path` (default DefaultWatchListPath()).
  // The window reads it when it is built and again whenever it changes on disk; a watched
  // stock's row is drawn bold in every list and described as 自选 to assistive technology.
  // UI thread only.
  void KeepWatchListIn(const QString& path) { m_watchListPath = path; }
  // The watch list; null before the window is built. UI thread (its Contains: any thread).
  WatchList* Watch() const { return m_watchList.get(); }
  // Before the session is made (Login, PrepareSession): the bus whose notification service
  // shows the alerts (default: the session bus). Before Create or DoModal: the clock the
  // window and its session run on (default: the system's; it must outlive the window). UI
  // thread only.
  void SendAlertsOn(const QDBusConnection& bus) { m_alertBus = bus; }
  void UseClock(ISessionClock& clock) { m_clock = &clock; }
  // The latest alert's summary (the strip shows it for a minute); empty before the first.
  // UI thread only.
  const QString& LatestAlert() const { return m_alertSummary; }
  // How often the window asked for the trader's attention (an alert while it was not the
  // active window). UI thread only.
  int AttentionRequests() const { return m_attentionRequests; }
  // Shows the window in front and active (an alert's notification was clicked). UI thread.
  void RaiseWindow();

  // The day's windows, from the lists' menu (今日轨迹, 今日提醒, 今日市场): each opens, or
  // raises the one already open. 今日轨迹 shows `code` when it is a code (its name, when
  // empty, from the lists); with none it waits for one typed. UI thread.
  TrackWindow* OpenTrackWindow(const QString& code = QString(), const QString& name = QString());
  AlertsWindow* OpenAlertsWindow();
  MarketWindow* OpenMarketWindow();
  // What the day's windows read. Default: the journal the window writes (or would), today by
  // the exchange's date (a replaying window: the journal and day it plays), each read on the
  // window's worker. Tests give their own. UI thread.
  void SetDayQueries(DayQueries queries) { m_dayQueries = std::move(queries); }
  // Selects the row of `code` in list `which`, scrolled into view and with the keyboard's
  // focus; false, and nothing selected, when the list does not show the code now. UI thread.
  bool SelectStock(FeedList which, const QString& code);

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  // The index labels' rise or fall, and "数据已过时" for a label of a failing source.
  QString AccessibleDescription(int ctlId) const override;
  void OnPaint();
  // The lists and the notice box take the room beyond the template; the status bar and the
  // strip keep to the bottom.
  void OnSize(UINT nType, int cx, int cy);
  void OnDestroy();  // keeps the window's state when KeepStateIn named a file
  HBRUSH OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor);
  void OnRankingColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
  // Any list: opens StockUrlTemplate for the row's code.
  void OnListDoubleClick(NMHDR* pNMHDR, LRESULT* pResult);
  void OnLogin();

  DECLARE_MESSAGE_MAP()

 private:
  // ISessionEvents, on the receive thread: posted to the UI thread, never waited for.
  void ConnectFailed(const QString& message) override;
  void OutageEnded() override;
  void ShowOutageBox(const QString& message);  // UI thread; one box at a time
  void CloseOutageBox();                       // UI thread

  CXListCtrl m_pickList1;
  CXListCtrl m_pickList2;
  CXListCtrl m_pickList3;
  CXListCtrl m_pickList4;
  CXListCtrl m_rankingList;

  QFont m_titleFont;  // the five list titles: bold, a 16-pixel character cell, "Arial"
  QIcon m_appIcon;    // icon resource 128

  // Bound to the account box and the password box. The notice text bound to the notice box
  // is the feed receiver's (NoticeText()).
  QString m_accountText;
  QString m_passwordText;

  VennorDialogPort m_port;  // before the session that writes through it
  QString m_watchListPath = DefaultWatchListPath();
  std::unique_ptr<WatchList> m_watchList;  // from OnInitDialog; read by the alert worker
  std::optional<QDBusConnection> m_alertBus;
  std::unique_ptr<DesktopNotifier> m_notifier;  // made with the session, outlives it
  ISessionClock* m_clock = &SystemSessionClock::Instance();
  QString m_alertSummary;
  std::int64_t m_alertAtMs = 0;
  int m_attentionRequests = 0;
  Settings m_settings;  // read again when the settings window saves
  ISocketStartup& m_sockets;
  std::unique_ptr<Session> m_session;  // from Login (or PrepareSession) to the teardown
  QPointer<QWidget> m_outageBox;       // the open outage box, if any
  QPointer<SettingsDialog> m_settingsDialog;  // the open settings window, if any
  // The day's windows, each while it is open, and what they read.
  QPointer<TrackWindow> m_trackWindow;
  QPointer<AlertsWindow> m_alertsWindow;
  QPointer<MarketWindow> m_marketWindow;
  std::optional<DayQueries> m_dayQueries;
  DayQueries CurrentDayQueries() const;
  // 今日轨迹 (for `code`, the stock the menu was opened on, when it is one), 今日提醒, 今日市场.
  void AddDayMenuActions(QMenu& menu, QString code);
  QString NameInLists(const QString& code) const;
  // A list's context menu: the list's copy and export entries (ListActions), then these:
  // 加入自选 / 移出自选 and the day's windows for the row's stock (`code` as the row showed
  // it then; empty: no row, or a row without a code), then 设置….
  void AddStockMenuActions(QMenu& menu, const QString& code);
  void AddContextMenuActions(QMenu& menu);
  // The first Login without FeedServerAddress opens the settings window; cancelled, Login
  // stops there and the strip says why.
  bool m_loginAskedForSettings = false;
  bool m_loginStopped = false;
  void StartLogin();

  // The replayed day (path, day, speed); nullopt for a live window. UI thread only.
  struct Replay {
    QString path;
    QString day;
    double speed = 1;
  };
  std::optional<Replay> m_replay;
  ReplayProgress m_replayProgress;
  std::function<void(const ReplayProgress&)> m_replayObserver;
  void OnReplayProgress(const ReplayProgress& progress);
  void RefreshReplayStrip();
  // Alerts (UI thread): the latest for the strip, the trader's attention, the watch list.
  void OnAlert(const QString& summary, std::int64_t atMs);
  void ChangeWatchList(const QString& code, bool add);

  void AddStatusStrip();
  void ShowStripText(const QString& text);
  void ColorStrip();  // the strip's colours for m_stripView in the window's look
  void StepListZoom(int steps);  // by `steps` of kListZoomSteps, within them
  int m_listZoom = 100;
  // Marks the five lists stale as the strip's view starts saying so; clears them when it
  // stops, unless the feed has connected again since: then each list stays marked until
  // the renderer draws its first frame.
  void ShowListsStale(const StripView& view, const FeedStatus& feed);
  void NameControlsForAssistiveTechnology();
  void ShowRankingSort();  // the arrow where the sort is

  std::array<QPointer<ListActions>, kFeedListCount> m_listActions;  // each a child of its list view
  UrlOpener m_openUrl;  // UI thread only
  QString m_statePath;  // empty: nothing kept; UI thread only
  RankingSort m_rankingSort;  // the sort direction and the last clicked column; UI thread only
  IListCtrl* const m_listControls[5] = {&m_pickList1, &m_pickList2, &m_pickList3, &m_pickList4, &m_rankingList};

  // The status strip (UI thread only). Its label belongs to the window; null before it exists.
  int m_staleAfterSeconds = static_cast<int>(SettingDefault(kStaleAfterSeconds));
  const ExchangeCalendar m_calendar = ExchangeCalendar::Load(ExchangeCalendar::DefaultPath());
  StripView m_stripView;
  bool m_listsStale = false;             // the strip's view said so at the last refresh
  std::int64_t m_feedActivityMs = -1;     // the feed's last frame or connect the strip has seen
  std::int64_t m_feedQuietSinceMs = 0;    // m_clock's steady time when the strip saw it change
  std::int64_t m_staleConnectedAtMs = 0;  // the feed's connection when the lists were marked
  unsigned m_staleSourcesShown = 0;  // StaleSources() at the last RefreshLabelStaleness
  QPointer<QLabel> m_strip;       // goes with the window
  QPointer<QTimer> m_stripTimer;
};

// The title font: "Arial" bold (whatever the system substitutes, Chinese glyphs from
// WenQuanYi Micro Hei) whose character cell is 16 pixels high. UI thread only.
QFont MakeTitleFont();
