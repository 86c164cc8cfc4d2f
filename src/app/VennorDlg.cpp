#include "app/VennorDlg.h"

#include "lists/ListSetup.h"
#include "lists/RankingSort.h"
#include "overview/LabelColors.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"

BEGIN_MESSAGE_MAP(CVennorDlg, CTemplateDialog)
  ON_WM_PAINT()
  ON_WM_CTLCOLOR()
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_RANKING_LIST, &CVennorDlg::OnRankingColumnClick)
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

CVennorDlg::CVennorDlg(IMessagePresenter& presenter)
    : CTemplateDialog(*FindDialogTemplate(IDD_VENNOR_DIALOG), presenter),
      m_titleFont(MakeTitleFont()),
      m_appIcon(LoadResIcon(IDR_MAINFRAME)),
      m_noticeText(QStringLiteral("功能暂未开放，敬请期待！")),
      m_accountText(QStringLiteral("你的帐号")),
      m_passwordText(QStringLiteral("你的密码")) {}

CVennorDlg::~CVennorDlg() {
  // Workers blocked in a call to the window return now, so stopping them cannot wait on
  // this thread (DoModal has done this already when the run ended normally).
  UiInvoker().Close();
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
  if (!pDX->m_bSaveAndValidate) DDX_Text(pDX, IDC_NOTICE_EDIT, m_noticeText);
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
