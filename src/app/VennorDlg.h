#pragma once
// The main window: five lists, the notice box, the login box and the status bar, built from
// dialog template 102. It owns the window's state; the worker-side components (feed
// receiver, renderer, quote book, market overview) join it as members and reach the window
// through UiInvoker(), DialogPort() and ListControls().
//
// Thread contract: UI thread only, except where a member says otherwise.
#include <QFont>
#include <QIcon>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/qt/TemplateDialog.h"
#include "platform/qt/XListCtrl.h"

class CVennorDlg : public CTemplateDialog {
 public:
  // UI thread. `presenter` shows the window's message boxes and must outlive the object.
  explicit CVennorDlg(IMessagePresenter& presenter = DefaultMessagePresenter());
  // UI thread. Teardown: calls into the window are refused from the first step on (so a
  // worker blocked in one is released), then the workers stop, then the window goes, then
  // the members in reverse order of declaration (the lists last).
  ~CVennorDlg() override;

  // The five list controls in set-up order (1007, 1008, 1009, 1010, 1011), as the renderer
  // takes them. The array is fixed for the object's life; any thread may read it, the
  // controls themselves are UI thread only.
  IListCtrl* const (&ListControls() const)[5] { return m_listControls; }
  // The list control with `id` (1007 to 1011), or null.
  CXListCtrl* ListControl(int id);
  // The change values the index labels are coloured by (labels 1122, 1124, 1126, 1128).
  // Any thread.
  const std::atomic<float> (&IndexChanges() const)[4] { return m_indexChange; }

  CXListCtrl m_pickList1;    // 1007
  CXListCtrl m_pickList2;    // 1008
  CXListCtrl m_pickList3;    // 1009
  CXListCtrl m_pickList4;    // 1010
  CXListCtrl m_rankingList;  // 1011

  QFont m_titleFont;  // the five list titles: bold, a 16-pixel character cell, "Arial"

  // Status bar figures. Written by the overview thread, read on the UI thread when a label
  // repaints; each entry is read and written whole (atomic), a stale value only colours one
  // repaint.
  std::atomic<std::int32_t> m_limitUpCount{0};
  std::atomic<std::int32_t> m_limitDownCount{0};
  std::atomic<std::int32_t> m_advanceCount{0};
  std::atomic<std::int32_t> m_declineCount{0};
  std::atomic<std::int32_t> m_unchangedCount{0};
  // Change of each index, in label order 1122, 1124, 1126, 1128.
  std::atomic<float> m_indexChange[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  int m_sortColumn = 0;  // last clicked heading of the ranking list; UI thread only
  QIcon m_appIcon;       // icon resource 128

  // Bound to the notice box 1110, the account box 1004 and the password box 1005.
  QString m_noticeText;
  QString m_accountText;
  QString m_passwordText;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnPaint();
  HBRUSH OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor);
  void OnRankingColumnClick(NMHDR* pNMHDR, LRESULT* pResult);

  DECLARE_MESSAGE_MAP()

 private:
  IListCtrl* const m_listControls[5] = {&m_pickList1, &m_pickList2, &m_pickList3, &m_pickList4, &m_rankingList};
};

// The title font: "Arial" bold (whatever the system substitutes, Chinese glyphs from
// WenQuanYi Micro Hei) whose character cell is 16 pixels high. UI thread only.
QFont MakeTitleFont();
