// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VennorDlg.h"

#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <algorithm>

#include "app/ControlMap.h"
#include "app/ReplayStrip.h"
#include "lists/ListSetup.h"
#include "platform/Log.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/PlainText.h"
#include "res/Resources.h"
#include "trend/Theme.h"

BEGIN_MESSAGE_MAP(CVennorDlg, CTemplateDialog)
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_WM_CTLCOLOR()
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_RANKING_LIST, &CVennorDlg::OnRankingColumnClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST1, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST2, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST3, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST4, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_RANKING_LIST, &CVennorDlg::OnListDoubleClick)
  ON_BN_CLICKED(IDC_LOGIN_BUTTON, &CVennorDlg::OnLogin)
END_MESSAGE_MAP()

namespace {

// Where the room beyond the template goes. Across: the pick lists take their share of it by
// width against the ranking list (136 : 439 dialog units), the notice box grows with the
// ranking list and the login box keeps to the right edge. Down: the upper band (the ranking
// list, pick lists 1 to 3) and the lower band (the notice box, pick list 4) share it as
// their heights do (220 : 68); within the upper band the pick lists share it as theirs do
// (74 : 74 : 54). Titles move with the top of their list, keeping their place along its
// width; the status bar keeps to the bottom.
constexpr float kPickShare = 136.0f / (136 + 439);
constexpr float kUpperBand = 220.0f / (220 + 68);
constexpr float kPick2Top = kUpperBand * 74 / (74 + 74 + 54);
constexpr float kPick3Top = kUpperBand * (74 + 74) / (74 + 74 + 54);
constexpr float kPickTitleAlong = kPickShare * (37 + 55 / 2.0f - 4) / 136;                       // its centre in the list
constexpr float kRankingTitleAlong = kPickShare + (1 - kPickShare) * (301 + 42 / 2.0f - 144) / 439;

constexpr DlgItemStretch kStretch[] = {
    {IDC_PICK_LIST1, 0, 0, kPickShare, kPick2Top},
    {IDC_PICK_TITLE1, kPickTitleAlong, 0, kPickTitleAlong, 0},
    {IDC_PICK_LIST2, 0, kPick2Top, kPickShare, kPick3Top},
    {IDC_PICK_TITLE2, kPickTitleAlong, kPick2Top, kPickTitleAlong, kPick2Top},
    {IDC_PICK_LIST3, 0, kPick3Top, kPickShare, kUpperBand},
    {IDC_PICK_TITLE3, kPickTitleAlong, kPick3Top, kPickTitleAlong, kPick3Top},
    {IDC_PICK_LIST4, 0, kUpperBand, kPickShare, 1},
    {IDC_PICK_TITLE4, kPickTitleAlong, kUpperBand, kPickTitleAlong, kUpperBand},
    {IDC_RANKING_LIST, kPickShare, 0, 1, kUpperBand},
    {IDC_RANKING_TITLE, kRankingTitleAlong, 0, kRankingTitleAlong, 0},
    {IDC_NOTICE_GROUP, kPickShare, kUpperBand, 1, 1},
    {IDC_NOTICE_EDIT, kPickShare, kUpperBand, 1, 1},
    {IDC_LOGIN_GROUP, 1, kUpperBand, 1, kUpperBand},  // its boxes and button go with it
    {IDC_SH_CAPTION, 0, 1, 0, 1},      {IDC_SH_INDEX, 0, 1, 0, 1},
    {IDC_SZ_CAPTION, 0, 1, 0, 1},      {IDC_SZ_INDEX, 0, 1, 0, 1},
    {IDC_SME_CAPTION, 0, 1, 0, 1},     {IDC_SME_INDEX, 0, 1, 0, 1},
    {IDC_GEM_CAPTION, 0, 1, 0, 1},     {IDC_GEM_INDEX, 0, 1, 0, 1},
    {IDC_ADVANCE_CAPTION, 0, 1, 0, 1}, {IDC_ADVANCE_COUNT, 0, 1, 0, 1},
    {IDC_DECLINE_CAPTION, 0, 1, 0, 1}, {IDC_DECLINE_COUNT, 0, 1, 0, 1},
    {IDC_LIMITUP_CAPTION, 0, 1, 0, 1}, {IDC_LIMITUP_COUNT, 0, 1, 0, 1},
    {IDC_LIMITDOWN_CAPTION, 0, 1, 0, 1}, {IDC_LIMITDOWN_COUNT, 0, 1, 0, 1},
    {IDC_UNCHANGED_CAPTION, 0, 1, 0, 1}, {IDC_UNCHANGED_COUNT, 0, 1, 0, 1},
};

// The look the settings name.
Look LookOf(const Settings& settings) {
  static_assert(std::size(kThemeChoices) == 2 && std::size(kRiseFallChoices) == 3, "one choice for each look");
  return Look{static_cast<ThemeKind>(settings.Choice(kTheme)), static_cast<RiseFall>(settings.Choice(kRiseFallColors))};
}

}  // namespace

void CVennorDlg::ApplyLook() { SetLook(LookOf(m_session.CurrentSettings())); }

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
      m_lists(*this),
      m_session(*this, std::move(settings), sockets),
      m_strip(*this),
      m_dayWindows(*this),
      m_stateKeeper(*this) {}

CVennorDlg::~CVennorDlg() {
  // Workers blocked in a call to the window return now, so stopping them cannot wait on
  // this thread (DoModal has done this already when the run ended normally).
  UiInvoker().Close();
  m_strip.StopTick();
  m_session.End();  // the stop step
  // The window goes before the members: from here on no control paints or reaches back.
  DestroyWindow();
}

const std::atomic<float> (&CVennorDlg::IndexChanges() const)[4] {
  static const std::atomic<float> kNoChange[4] = {};
  Session* session = m_session.Current();
  return session ? session->Overview().IndexChange() : kNoChange;
}

QString CVennorDlg::NoticeText() const {
  Session* session = m_session.Current();
  return session ? session->Feed().NoticeText() : QString::fromUtf16(kInitialNoticeText);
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
    QString notice = NoticeText();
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
  // code-name file); none depends on a process-wide setting.
  ApplyLook();
  for (FeedList which : kFeedLists) {
    CXListCtrl& list = *ListControl(ControlIdOf(which));
    list.SubclassDlgItem(ControlIdOf(which), this);
    SetUpList(list, which);
  }
  m_lists.SetUp();
  m_strip.Add();
  NameControlsForAssistiveTechnology();
  auto* settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), Window());
  QObject::connect(settingsKey, &QShortcut::activated, Window(), [this] { m_session.OpenSettings(); });
  // Ctrl++ too: where = needs Shift, the same key gives +.
  const std::pair<QKeyCombination, int> zoomKeys[] = {
      {Qt::CTRL | Qt::Key_Equal, 1}, {Qt::CTRL | Qt::Key_Plus, 1}, {Qt::CTRL | Qt::Key_Minus, -1}, {Qt::CTRL | Qt::Key_0, 0}};
  for (const auto& [key, steps] : zoomKeys) {
    auto* shortcut = new QShortcut(QKeySequence(key), Window());
    QObject::connect(shortcut, &QShortcut::activated, Window(), [this, steps = steps] { m_lists.StepListZoom(steps); });
  }
  m_stateKeeper.Restore();
  if (const WindowSession::Replay* replay = m_session.Played()) {
    // A replay has nothing to log in to; it plays from the start.
    GetDlgItem(IDC_LOGIN_BUTTON)->setEnabled(false);
    SetPlainWindowTitle(Window(), QStringLiteral("%1 - 回放 %2 %3").arg(Window()->windowTitle(), replay->day,
                                                                           ReplaySpeedText(replay->speed)));
    m_session.Prepare().Start();
    m_strip.Refresh();
  }
  return true;
}

void CVennorDlg::OnDestroy() { m_stateKeeper.Save(); }

void CVennorDlg::NameControlsForAssistiveTechnology() {
  // The captions beside the boxes are statics of their own, which a reader does not link to
  // the boxes; each list is named by its title.
  GetDlgItem(IDC_ACCOUNT_EDIT)->setAccessibleName(QStringLiteral("帐号"));
  GetDlgItem(IDC_PASSWORD_EDIT)->setAccessibleName(QStringLiteral("密码"));
  GetDlgItem(IDC_NOTICE_EDIT)->setAccessibleName(GetDlgItemText(IDC_NOTICE_GROUP));
  for (FeedList which : kFeedLists) GetDlgItem(ControlIdOf(which))->setAccessibleName(GetDlgItemText(TitleIdOf(which)));
}

QString CVennorDlg::AccessibleDescription(int ctlId) const {
  QString description = LabelTrendWord(ctlId, IndexChanges());
  if (LabelStale(ctlId, m_strip.StaleSources()))
    description += (description.isEmpty() ? QString() : QStringLiteral("，")) + QStringLiteral("数据已过时");
  return description;
}

void CVennorDlg::OnSize(UINT nType, int cx, int cy) {
  const QLabel* strip = m_strip.Label();
  if (nType == SIZE_MINIMIZED || strip == nullptr) return;
  const QSize base = TemplateSize();
  const int stripHeight = strip->height();
  LayOutControls(kStretch, QSize(cx - base.width(), cy - stripHeight - base.height()));
  m_strip.Place(QRect(0, std::max(base.height(), cy - stripHeight), std::max(base.width(), cx), stripHeight));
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
  if (const auto color = LabelTextColor(ctlId, IndexChanges(), m_strip.StaleSources(), CurrentLook())) pDC->SetTextColor(*color);
  pDC->SetTextMark(LabelMark(ctlId, IndexChanges(), CurrentLook()));
  return brush;
}

void CVennorDlg::OnRankingColumnClick(NMHDR* pNMHDR, LRESULT* pResult) {
  const auto* notify = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  *pResult = m_lists.ClickRankingColumn(notify->iSubItem);
}

void CVennorDlg::OnListDoubleClick(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  m_lists.OpenStockPage(static_cast<int>(pNMHDR->idFrom));
}

void CVennorDlg::OnLogin() {
  if (m_session.WorkersStarted() || m_session.OpenSettingsDialog()) return;  // once per run of the program
  if (!m_loginAskedForSettings && m_session.CurrentSettings().Value(kFeedServerAddress).isEmpty()) {
    // Nowhere to connect to: the settings window first, and Login goes on with what it saved.
    m_loginAskedForSettings = true;
    m_session.OpenSettings([this](bool saved) {
      if (saved) {
        StartLogin();
      } else {
        m_strip.SetLoginStopped(true);
        LogWarning(lcApp(), QStringLiteral("Login stopped: the settings window was closed without saving"));
        m_strip.Refresh();
      }
    });
    return;
  }
  StartLogin();
}

void CVennorDlg::StartLogin() {
  if (m_session.WorkersStarted()) return;
  m_strip.SetLoginStopped(false);
  m_session.Prepare().Start();  // the first connect is the receive worker's: no wait here
  // Once per run: the button shows that it was pressed.
  QWidget* login = GetDlgItem(IDC_LOGIN_BUTTON);
  login->setEnabled(false);
  login->setToolTip(QStringLiteral("已登录"));
  login->setAccessibleDescription(QStringLiteral("已登录"));
  m_strip.Refresh();
}

void CVennorDlg::RaiseWindow() {
  QWidget* window = Window();
  if (window == nullptr) return;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}
