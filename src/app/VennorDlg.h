// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: five lists, the notice box, the login box and the status bar, built from
// dialog template 102. It is the dialog (template, message map, data exchange, painting, the
// labels' colours, Login, the teardown) and the owner of the parts beside it:
//   Strip()        WindowStrip        the status strip, its tick, the stale marks
//   SessionPart()  WindowSession      settings, the session, alerts, replay, outage box
//   Lists()        WindowLists        the lists' menus and actions, watch marks, sort, widths
//   DayWindows()   DayWindowsHost     今日轨迹, 今日提醒, 今日市场
//   StateKeeper()  WindowStateKeeper  the state kept between runs
// At Login the session part makes the session (src/session), which owns the feed, the names,
// the overview, the journal and the four workers, and reaches the window only through
// DialogPort(), ListControls() and UiInvoker().
//
// Thread contract: UI thread only, except where a member says otherwise.
#include <QFont>
#include <QIcon>
#include <QString>
#include <atomic>

#include "app/DayWindowsHost.h"
#include "app/WindowLists.h"
#include "app/VennorDialogPort.h"
#include "app/WindowSession.h"
#include "app/WindowStateKeeper.h"
#include "app/WindowStrip.h"
#include "exchange/ExchangeCalendar.h"
#include "platform/qt/TemplateDialog.h"
#include "platform/qt/XListCtrl.h"
#include "session/SessionClock.h"
#include "session/Session.h"
#include "settings/Settings.h"

class CVennorDlg : public CTemplateDialog {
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
  // worker blocked in one is released), the strip's tick stops, then the session goes (its
  // stop step), then the window, then the members in reverse order of declaration (the
  // parts, then the lists last).
  ~CVennorDlg() override;

  // The parts the window owns, for the object's life. UI thread (each part's header says
  // which of its operations another thread may call).
  WindowStrip& Strip() { return m_strip; }
  WindowSession& SessionPart() { return m_session; }
  const WindowSession& SessionPart() const { return m_session; }
  WindowLists& Lists() { return m_lists; }
  const WindowLists& Lists() const { return m_lists; }
  DayWindowsHost& DayWindows() { return m_dayWindows; }
  WindowStateKeeper& StateKeeper() { return m_stateKeeper; }

  // The five list controls in FeedList order, as the renderer takes them. The array is fixed
  // for the object's life; any thread may read it, the controls themselves are UI thread only.
  IListCtrl* const (&ListControls() const)[5] { return m_listControls; }
  // The list control with template id `id`, or null. UI thread only.
  CXListCtrl* ListControl(int id);

  // Before Create or DoModal: the clock the window and its session run on (default: the
  // system's; it must outlive the window). UI thread only; the clock itself: any thread.
  void UseClock(ISessionClock& clock) { m_clock = &clock; }
  ISessionClock& Clock() const { return *m_clock; }
  // The trading days, from the holiday file read when the window was made. Any thread.
  const ExchangeCalendar& Calendar() const { return m_calendar; }
  // The change values the index labels are coloured by (kIndexStatusLabels order): the
  // session's, all 0 before there is one. Any thread.
  const std::atomic<float> (&IndexChanges() const)[4];
  // The notice text the receiver keeps (what the notice box shows). UI thread.
  QString NoticeText() const;
  // What the account box held at the last closing data exchange. UI thread only.
  QString AccountText() const { return m_accountText; }
  // The list titles' font and the window's icon. UI thread only.
  const QFont& TitleFont() const { return m_titleFont; }
  const QIcon& AppIcon() const { return m_appIcon; }
  // Shows the window in front and active (an alert's notification was clicked). UI thread.
  void RaiseWindow();
  // Takes the look (Theme, RiseFallColors) the settings name now. UI thread.
  void ApplyLook();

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
  void NameControlsForAssistiveTechnology();
  void StartLogin();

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
  ISessionClock* m_clock = &SystemSessionClock::Instance();
  const ExchangeCalendar m_calendar = ExchangeCalendar::Load(ExchangeCalendar::DefaultPath());
  IListCtrl* const m_listControls[5] = {&m_pickList1, &m_pickList2, &m_pickList3, &m_pickList4, &m_rankingList};
  // The first Login without FeedServerAddress opens the settings window; cancelled, Login
  // stops there and the strip says why.
  bool m_loginAskedForSettings = false;

  // The parts. WindowLists holds the watch list the alert worker reads, so it comes before
  // the session part and goes after it.
  WindowLists m_lists;
  WindowSession m_session;
  WindowStrip m_strip;
  DayWindowsHost m_dayWindows;
  WindowStateKeeper m_stateKeeper;
};

// The title font: "Arial" bold (whatever the system substitutes, Chinese glyphs from
// WenQuanYi Micro Hei) whose character cell is 16 pixels high. UI thread only.
QFont MakeTitleFont();
