#pragma once
// The main window: five lists, the notice box, the login box and the status bar, built from
// dialog template 102. It owns the window's state; the worker-side components (feed
// receiver, renderer, quote book, market overview) join it as members and reach the window
// through UiInvoker(), DialogPort() and ListControls().
//
// Thread contract: UI thread only, except where a member says otherwise.
#include "platform/ThreadAnnotations.h"
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/StatusStrip.h"
#include "app/VennorDialogPort.h"
#include "feed/FeedReceiver.h"
#include "journal/Journal.h"
#include "lists/RankingSort.h"
#include "lists/RenderLists.h"
#include "overview/MarketOverview.h"
#include "settings/Settings.h"
#include "platform/Sync.h"
#include "platform/qt/TemplateDialog.h"
#include "platform/qt/XListCtrl.h"
#include "web/QuoteBook.h"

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
  // worker blocked in one is released), then the workers stop (the stop step), then the
  // window goes, then the members in reverse order of declaration (the lists last).
  ~CVennorDlg() override;

  // The five list controls in FeedList order, as the renderer takes them. The array is fixed
  // for the object's life; any thread may read it, the controls themselves are UI thread only.
  IListCtrl* const (&ListControls() const)[5] { return m_listControls; }
  // The list control with template id `id`, or null. UI thread only.
  CXListCtrl* ListControl(int id);
  // The change values the index labels are coloured by (kIndexStatusLabels order). Any thread.
  const std::atomic<float> (&IndexChanges() const)[4] { return m_overview.IndexChange(); }
  // True once the Login button has started the workers. UI thread only.
  bool WorkersStarted() const;
  // Workers whose thread is still running. Any thread (for tests and diagnostics).
  int RunningWorkers() const { return m_runningWorkers.load(); }
  // What the status strip shows now. UI thread only.
  StripView StatusStrip() const { return m_stripView; }
  // Works the strip out again at once (the window does it every second). UI thread only.
  void RefreshStatusStrip();
  // The journal's state; nullopt when Journal=0 turned it off. Any thread.
  std::optional<JournalStatus> JournalStatusNow() const;
  // The last clicked heading of the ranking list. UI thread only.
  int SortColumn() const { return m_rankingSort.SortColumn(); }
  // The notice text the receiver keeps (what the notice box shows). Any thread.
  QString NoticeText() const { return m_feed.NoticeText(); }
  // What the account box held at the last closing data exchange. UI thread only.
  QString AccountText() const { return m_accountText; }
  // Opens a stock's page (a double-click on a row). Default: QDesktopServices::openUrl.
  // Tests set their own. UI thread only.
  using UrlOpener = std::function<bool(const QUrl&)>;
  void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
  // The list titles' font and the window's icon. UI thread only.
  const QFont& TitleFont() const { return m_titleFont; }
  const QIcon& AppIcon() const { return m_appIcon; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  QString AccessibleDescription(int ctlId) const override;  // the index labels' rise or fall
  void OnPaint();
  HBRUSH OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor);
  void OnRankingColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
  // Any list: opens StockUrlTemplate for the row's code.
  void OnListDoubleClick(NMHDR* pNMHDR, LRESULT* pResult);
  void OnLogin();

  DECLARE_MESSAGE_MAP()

 private:
  friend class CVennorDlgTestPeer;

  CXListCtrl m_pickList1;
  CXListCtrl m_pickList2;
  CXListCtrl m_pickList3;
  CXListCtrl m_pickList4;
  CXListCtrl m_rankingList;

  QFont m_titleFont;  // the five list titles: bold, a 16-pixel character cell, "Arial"
  QIcon m_appIcon;    // icon resource 128

  // Bound to the account box and the password box. The notice text bound to the notice box
  // is the feed receiver's (m_feed.NoticeText()).
  QString m_accountText;
  QString m_passwordText;

  // The worker-side components. Each reaches the window only through DialogPort() and
  // UiInvoker(); all are released after the stop step.
  VennorDialogPort m_port;  // before the components that write through it
  const Settings m_settings;
  FeedReceiver m_feed;         // socket, the five slots and their mutex, the notice text
  QuoteBookStore m_quoteBook;  // QuoteBook, the quote-book lock, CodeNameMap.txt
  ListRenderer m_renderer;     // the display copies (render thread only)
  MarketOverview m_overview;   // the five counts and m_indexChange (overview thread)
  std::unique_ptr<Journal> m_journal;  // null when off; its writer starts at Login
  AutoResetEvent m_frameEvent;  // set after every ReceiveFrame, waited for by the render thread

  // Snapshot, receive, render and overview thread. Empty until the Login button; a started
  // one stays joinable until the stop step, also after it has ended by itself.
  std::jthread m_workers[4];

  void SnapshotThread(std::stop_token stop);
  void ReceiveThread(std::stop_token stop);
  void RenderThread(std::stop_token stop);
  void OverviewThread(std::stop_token stop);
  // The first step of the teardown: every worker asked to stop, woken wherever it waits
  // (socket, frame event, pauses, web transfers), and joined. Idempotent.
  void StopWorkers();
  void AddStatusStrip();
  void NameControlsForAssistiveTechnology();

  UrlOpener m_openUrl;  // UI thread only
  RankingSort m_rankingSort;  // the sort direction and the last clicked column; UI thread only
  IListCtrl* const m_listControls[5] = {&m_pickList1, &m_pickList2, &m_pickList3, &m_pickList4, &m_rankingList};
  std::atomic<int> m_runningWorkers{0};  // changed under m_workersMutex, read anywhere
  Mutex m_workersMutex;               // with m_workersDone: the bounded wait of the stop step
  std::condition_variable_any m_workersDone;  // notified as each worker ends

  // The status strip (UI thread only). Its label belongs to the window; null before it exists.
  bool m_loggedIn = false;
  QStringList m_settingsProblems;
  int m_staleAfterSeconds = static_cast<int>(SettingDefault(kStaleAfterSeconds));
  StripView m_stripView;
  QPointer<QLabel> m_strip;       // goes with the window
  QPointer<QTimer> m_stripTimer;
};

// The title font: "Arial" bold (whatever the system substitutes, Chinese glyphs from
// WenQuanYi Micro Hei) whose character cell is 16 pixels high. UI thread only.
QFont MakeTitleFont();
