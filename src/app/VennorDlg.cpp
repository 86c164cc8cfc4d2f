#include "app/VennorDlg.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "lists/ListSetup.h"
#include "lists/RankingSort.h"
#include "app/ControlMap.h"
#include "app/StockUrl.h"
#include "platform/Log.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"

BEGIN_MESSAGE_MAP(CVennorDlg, CTemplateDialog)
  ON_WM_PAINT()
  ON_WM_CTLCOLOR()
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_RANKING_LIST, &CVennorDlg::OnRankingColumnClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST1, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST2, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST3, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST4, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_RANKING_LIST, &CVennorDlg::OnListDoubleClick)
  ON_BN_CLICKED(IDC_LOGIN_BUTTON, &CVennorDlg::OnLogin)
END_MESSAGE_MAP()

QFont MakeTitleFont() {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);  // the Swiss family
  // The height asks for a 16-pixel character cell; Arial's cell is 1.15 em, so its em is
  // 14 pixels. An em size keeps the look the same whatever font stands in for Arial.
  font.setPixelSize(14);
  font.setBold(true);
  EnsureCjkFallback(font);
  return font;
}

CVennorDlg::CVennorDlg(IMessagePresenter& presenter, Settings settings, ISocketStartup& sockets)
    : CTemplateDialog(*FindDialogTemplate(IDD_VENNOR_DIALOG), presenter),
      m_titleFont(MakeTitleFont()),
      m_appIcon(LoadResIcon(IDR_MAINFRAME)),
      m_accountText(QStringLiteral("你的帐号")),
      m_passwordText(QStringLiteral("你的密码")),
      m_port(*this),
      m_settings(std::move(settings)),
      m_feed(DialogPort(), m_settings.Value(QString::fromLatin1(kFeedServerAddress)), sockets),
      m_quoteBook(SnapshotConfig::FromSettings(m_settings)),
      m_overview(DialogPort(), m_settings),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  m_feed.SetLinkOptions(FeedLinkOptions::FromSettings(m_settings));
  JournalOptions journal;
  if (JournalOptions::FromSettings(m_settings, &journal)) {
    m_journal = std::make_unique<Journal>(journal);
    m_feed.SetRecorder(m_journal.get());
  }
  m_staleAfterSeconds = StaleAfterSeconds(m_settings);
}

CVennorDlg::~CVennorDlg() {
  // Workers blocked in a call to the window return now, so stopping them cannot wait on
  // this thread (DoModal has done this already when the run ended normally).
  UiInvoker().Close();
  StopWorkers();
  m_feed.CloseConnection();
  // The window goes before the members: from here on no control paints or reaches back.
  DestroyWindow();
}

CXListCtrl* CVennorDlg::ListControl(int id) {
  switch (id) {
    case IDC_PICK_LIST1: return &m_pickList1;
    case IDC_PICK_LIST2: return &m_pickList2;
    case IDC_PICK_LIST3: return &m_pickList3;
    case IDC_PICK_LIST4: return &m_pickList4;
    case IDC_RANKING_LIST: return &m_rankingList;
    default: return nullptr;
  }
}

void CVennorDlg::DoDataExchange(CDataExchange* pDX) {
  CTemplateDialog::DoDataExchange(pDX);
  // The notice text goes into the box only: the receive thread appends to it while the
  // window runs, so the closing transfer must not write it back.
  if (!pDX->m_bSaveAndValidate) {
    QString notice = m_feed.NoticeText();
    DDX_Text(pDX, IDC_NOTICE_EDIT, notice);
  }
  DDX_Text(pDX, IDC_ACCOUNT_EDIT, m_accountText);
  DDX_Text(pDX, IDC_PASSWORD_EDIT, m_passwordText);
}

bool CVennorDlg::OnInitDialog() {
  CTemplateDialog::OnInitDialog();
  SetIcon(m_appIcon, true);
  SetIcon(m_appIcon, false);
  // No run-time locale to select: every conversion names its encoding (GBK for the
  // code-name file) instead of depending on a process-wide setting.
  for (FeedList which : kFeedLists) {
    CXListCtrl& list = *ListControl(ControlIdOf(which));
    list.SubclassDlgItem(ControlIdOf(which), this);
    SetUpList(list, which);
    // 复制代码 copies the stock code, wherever the list has it.
    for (int c = 0; c < list.GetColumnCount(); ++c)
      if (list.Columns()[c].caption == QStringLiteral("代码")) list.View()->SetKeyColumn(c);
  }
  AddStatusStrip();
  NameControlsForAssistiveTechnology();
  return true;
}

void CVennorDlg::NameControlsForAssistiveTechnology() {
  // The captions beside the boxes are statics of their own, which a reader does not link to
  // the boxes; each list is named by its title.
  GetDlgItem(IDC_ACCOUNT_EDIT)->setAccessibleName(QStringLiteral("帐号"));
  GetDlgItem(IDC_PASSWORD_EDIT)->setAccessibleName(QStringLiteral("密码"));
  GetDlgItem(IDC_NOTICE_EDIT)->setAccessibleName(GetDlgItemText(IDC_NOTICE_GROUP));
  for (FeedList which : kFeedLists) GetDlgItem(ControlIdOf(which))->setAccessibleName(GetDlgItemText(TitleIdOf(which)));
}

QString CVennorDlg::AccessibleDescription(int ctlId) const { return LabelTrendWord(ctlId, IndexChanges()); }

void CVennorDlg::AddStatusStrip() {
  // One line below the template's controls: the window grows by its height, nothing of the
  // template moves.
  QDialog* window = Window();
  m_strip = new QLabel(window);
  m_strip->setObjectName(QStringLiteral("statusStrip"));
  m_strip->setAccessibleName(QStringLiteral("连接状态"));
  QFont font = window->font();
  EnsureCjkFallback(font);
  m_strip->setFont(font);
  m_strip->setAutoFillBackground(true);
  m_strip->setContentsMargins(6, 0, 6, 0);
  const int height = m_strip->fontMetrics().height() + 6;
  const QSize client = window->size();
  m_strip->setGeometry(0, client.height(), client.width(), height);
  window->setFixedSize(client.width(), client.height() + height);
  m_stripTimer = new QTimer(window);
  m_stripTimer->setInterval(1000);
  QObject::connect(m_stripTimer, &QTimer::timeout, m_strip, [this] { RefreshStatusStrip(); });
  m_stripTimer->start();
  RefreshStatusStrip();
}

void CVennorDlg::RefreshStatusStrip() {
  StripInputs in;
  in.loggedIn = m_loggedIn;
  in.feed = m_feed.Status();
  in.overview = m_overview.Status();
  in.settingsProblems = m_settingsProblems;
  in.settingsPath = Settings::DefaultPath();
  in.staleAfterSeconds = m_staleAfterSeconds;
  if (m_journal) {
    const JournalStatus journal = m_journal->Status();
    if (journal.state == JournalState::Stopped) in.journalProblem = journal.problem;
  }
  in.nowMs = QDateTime::currentMSecsSinceEpoch();
  const StripView view = BuildStrip(in);
  if (!m_strip || view == m_stripView) return;  // no repaint when nothing changed
  const bool warningChanged = view.warning != m_stripView.warning || m_strip->text().isEmpty();
  m_stripView = view;
  m_strip->setText(view.text);
  m_strip->setToolTip(view.text);
  m_strip->setAccessibleDescription(view.text);  // the state, for a screen reader
  if (warningChanged) {
    QPalette palette = m_strip->palette();
    // Dark red on pale amber reads as a warning; the normal strip is the dialog's own grey.
    palette.setColor(QPalette::Window, view.warning ? QColor(255, 236, 179) : QColor(228, 228, 228));
    palette.setColor(QPalette::WindowText, view.warning ? QColor(170, 0, 0) : QColor(48, 48, 48));
    m_strip->setPalette(palette);
  }
}

void CVennorDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    dc.EraseBackground();
    const QRect rect = dc.ClientRect();
    const int x = (rect.width() - kIconCx + 1) / 2;
    const int y = (rect.height() - kIconCy + 1) / 2;
    dc.DrawIcon(x, y, m_appIcon);
  } else {
    CTemplateDialog::OnPaint();
  }
}

HBRUSH CVennorDlg::OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor) {
  const HBRUSH brush = CTemplateDialog::OnCtlColor(pDC, ctlId, nCtlColor);
  if (IsListTitle(ctlId)) {
    pDC->SetBkMode(TRANSPARENT);
    pDC->SelectObject(&m_titleFont);
  }
  if (const auto color = LabelTextColor(ctlId, IndexChanges())) pDC->SetTextColor(*color);
  return brush;
}

void CVennorDlg::OnRankingColumnClick(NMHDR* pNMHDR, LRESULT* pResult) {
  const auto* notify = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  *pResult = m_rankingSort.OnColumnClick(m_rankingList, notify->iSubItem);
}

void CVennorDlg::OnListDoubleClick(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  const auto* notify = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  CXListCtrl* list = ListControl(static_cast<int>(pNMHDR->idFrom));
  if (list == nullptr || list->View() == nullptr) return;
  const QString tmpl = m_settings.Value(QString::fromLatin1(kStockUrlTemplate));
  if (tmpl.isEmpty()) return;  // no setting, no action
  const QString code = list->GetItemText(notify->iItem, list->View()->KeyColumn());
  QString refusal;
  const std::optional<QUrl> url = StockUrl(tmpl, code, &refusal);
  if (!url) {
    LogLine("app", refusal);
    return;
  }
  if (!m_openUrl(*url)) LogLine("app", QStringLiteral("the desktop could not open %1").arg(url->toString()));
}

std::optional<JournalStatus> CVennorDlg::JournalStatusNow() const {
  if (!m_journal) return std::nullopt;
  return m_journal->Status();
}

bool CVennorDlg::WorkersStarted() const {
  for (const std::jthread& worker : m_workers)
    if (worker.joinable()) return true;
  return false;
}

void CVennorDlg::OnLogin() {
  if (WorkersStarted()) return;  // once per run of the program
  // The first connect is the receive thread's first step: the window never waits for the
  // network. A failure there shows its message as before.
  m_loggedIn = true;
  m_settingsProblems = SettingsProblems(m_settings);
  if (!m_settingsProblems.isEmpty())
    LogLine("app", QStringLiteral("settings problems in %1: %2").arg(Settings::DefaultPath(), m_settingsProblems.join(QStringLiteral("; "))));
  if (m_journal) m_journal->Start();  // before the receive thread, which feeds it
  RefreshStatusStrip();

  using Procedure = void (CVennorDlg::*)(std::stop_token);
  static constexpr Procedure procedures[4] = {&CVennorDlg::SnapshotThread, &CVennorDlg::ReceiveThread,
                                              &CVennorDlg::RenderThread, &CVennorDlg::OverviewThread};
  // Thread names (at most 15 characters) for ps, top and debuggers.
  static constexpr const char* names[4] = {"snapshot", "receive", "render", "overview"};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

void CVennorDlg::SnapshotThread(std::stop_token stop) {
  if (InterruptibleSleep(std::chrono::milliseconds(60000), stop)) m_quoteBook.RefreshQuoteBook(true, stop);
}

void CVennorDlg::ReceiveThread(std::stop_token stop) {
  m_feed.Connect();  // its result is not looked at: a failure has shown its message, ReceiveFrame retries
  m_quoteBook.RefreshQuoteBook(false, stop);
  while (!stop.stop_requested()) {
    m_feed.ReceiveFrame();
    m_frameEvent.Set();
  }
}

void CVennorDlg::RenderThread(std::stop_token stop) {
  const NameLookup names = [this](const QString& code) { return m_quoteBook.LookupName(code); };
  while (!stop.stop_requested()) {
    if (m_frameEvent.Wait(stop)) m_renderer.RenderLists(m_feed.Slots(), m_listControls, UiInvoker(), names);
  }
}

void CVennorDlg::OverviewThread(std::stop_token stop) {
  do {
    m_overview.UpdateMarketOverview(stop);
  } while (InterruptibleSleep(std::chrono::milliseconds(6000), stop));
}

void CVennorDlg::StopWorkers() {
  if (m_stripTimer) m_stripTimer->stop();
  for (std::jthread& worker : m_workers) worker.request_stop();
  m_feed.Stop();        // a blocked receive or connect returns
  m_frameEvent.Set();   // wakes the render thread (its wait also ends on the stop request)
  // Every wait of a worker ends on the requests above; should one still not end, the process
  // ends here rather than free what the worker uses or hang the close.
  {
    MutexLock lock(m_workersMutex);
    if (!m_workersDone.wait_for(lock, std::chrono::seconds(5), [this] { return m_runningWorkers.load() == 0; })) {
      LogLine("app", QStringLiteral("%1 worker(s) did not stop within 5 s; ending the process").arg(m_runningWorkers.load()));
      std::_Exit(3);
    }
  }
  for (std::jthread& worker : m_workers)
    if (worker.joinable()) worker.join();
  // The receive thread has ended: what it queued is written now.
  if (m_journal) m_journal->Stop();
}
