#include "app/VennorDlg.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "lists/ListSetup.h"
#include "lists/RankingSort.h"
#include "overview/LabelColors.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"

BEGIN_MESSAGE_MAP(CVennorDlg, CTemplateDialog)
  ON_WM_PAINT()
  ON_WM_CTLCOLOR()
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_RANKING_LIST, &CVennorDlg::OnRankingColumnClick)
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
      m_settings(std::move(settings)),
      m_feed(DialogPort(), m_settings.Value(QString::fromLatin1(kFeedServerAddress)), sockets),
      m_quoteBook(SnapshotConfig::FromSettings(m_settings)),
      m_overview(DialogPort(), m_settings) {}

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
  for (int i = 0; i < 5; ++i) {
    CXListCtrl& list = *ListControl(kListControlIds[i]);
    list.SubclassDlgItem(kListControlIds[i], this);
    SetUpList(list, kListControlIds[i]);
  }
  return true;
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
  *pResult = ::OnRankingColumnClick(m_rankingList, notify->iSubItem, m_sortColumn);
}

bool CVennorDlg::WorkersStarted() const {
  for (const std::jthread& worker : m_workers)
    if (worker.joinable()) return true;
  return false;
}

void CVennorDlg::OnLogin() {
  if (WorkersStarted()) return;  // once per run of the program
  m_feed.Connect();              // a failure has shown its message; the receive thread retries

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
        --m_runningWorkers;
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
  for (std::jthread& worker : m_workers) worker.request_stop();
  m_feed.Stop();        // a blocked receive or connect returns
  m_frameEvent.Set();   // wakes the render thread (its wait also ends on the stop request)
  for (std::jthread& worker : m_workers)
    if (worker.joinable()) worker.join();
}
