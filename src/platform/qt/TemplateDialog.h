// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A modal dialog built from a dialog template: the window object (CTemplateDialog, which a
// dialog class derives from and which outlives its window) and the Qt window it creates
// while it runs. Controls are addressed by id, messages reach handler methods through the
// class's message map, and texts move between members and controls by data exchange.
//
// Thread contract: UI thread only, except UiInvoker(), whose operations any thread may call.
#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPainter>
#include <QPointer>
#include <QSize>
#include <QString>
#include <memory>
#include <span>
#include <vector>

#include "surface/Color.h"
#include "surface/WindowSurface.h"
#include "platform/qt/ControlOwner.h"
#include "platform/qt/DeviceContext.h"
#include "platform/qt/DlgTemplate.h"
#include "platform/qt/MessageMap.h"
#include "platform/qt/MessagePresenter.h"
#include "platform/qt/QtUiInvoker.h"

class QDialog;
class QWidget;
class QPaintEvent;
class DialogWindow;
class DialogClient;

class CTemplateDialog;

// The direction of one data exchange.
struct CDataExchange {
  bool m_bSaveAndValidate;  // true: controls to members; false: members to controls
  CTemplateDialog* m_pDlgWnd;
};

// Moves `value` to (or from) the text of control `nIDC`.
void DDX_Text(CDataExchange* pDX, int nIDC, QString& value);

// How the edges of control `id` follow a client area larger than the template: each edge
// moves by its fraction of the extra width (left, right) or the extra height (top, bottom).
// All 0 keeps the control where the template puts it; all 1 on one axis moves it whole.
struct DlgItemStretch {
  int id;
  float left, top, right, bottom;
};

class CTemplateDialog : public IControlOwner {
 public:
  // `tmpl` and `presenter` must outlive the object.
  CTemplateDialog(const DialogTemplate& tmpl, IMessagePresenter& presenter);
  ~CTemplateDialog() override;
  CTemplateDialog(const CTemplateDialog&) = delete;
  CTemplateDialog& operator=(const CTemplateDialog&) = delete;

  // Creates the window, runs the modal loop until EndDialog, destroys the window and
  // returns the result (IDOK, IDCANCEL). The UI invoker is closed from the moment the run
  // ends. -1 when the window cannot be created (or has been closed before).
  int DoModal();
  // Creates the window without a modal loop (WM_INITDIALOG included) and shows it. For
  // tests and embedding; EndDialog closes it. False when already created or closed.
  bool Create();
  // Closes the UI invoker, sends WM_DESTROY while the window still stands, then destroys
  // the window and its controls. Idempotent.
  void DestroyWindow();
  // Ends the run with `result`: marks the window closed for workers, hides it, returns
  // from DoModal.
  void EndDialog(int result);

  QDialog* Window() const;  // null before creation and after destruction
  // The widget the controls live on, inside the window's scroll area (which shows scroll
  // bars only when the window is smaller than this widget's minimum size). Null when Window()
  // is. Widgets a dialog adds beside the template's go here too.
  QWidget* Client() const;
  // The template's client area in pixels.
  QSize TemplateSize() const;
  // From OnInitDialog: the window may be resized and maximised, and its client is never
  // smaller than `minimumClient`. The window opens at `minimumClient`, or within the screen's
  // available area when that is smaller (the client then scrolls). Without this call the
  // window keeps the template's fixed size.
  void MakeResizable(const QSize& minimumClient);
  // Places every control at its template rectangle grown by `extra` (pixels beyond the
  // template, never negative) as `rules` say. A control without a rule of its own that lies
  // in a group box of the template moves with that box's top-left corner; any other stays.
  void LayOutControls(std::span<const DlgItemStretch> rules, const QSize& extra);
  QWidget* GetDlgItem(int id) const;  // the first control with `id`, or null
  int GetDlgCtrlID(const QWidget* control) const;  // 0 when not a control of this dialog
  const std::vector<std::pair<int, QWidget*>>& Controls() const { return m_controls; }
  const DialogTemplate& Template() const { return m_template; }
  QSize BaseUnits() const { return m_baseUnits; }
  const QFont& DialogFont() const { return m_font; }
  // The window and its controls draw in `look` from now on, the window's own palette
  // replacing whatever the desktop's is; repainted at once. The template's look until set.
  void SetLook(const Look& look);
  const Look& CurrentLook() const override { return m_look; }

  void SetDlgItemText(int id, const QString& text);
  QString GetDlgItemText(int id) const;
  // Appends to an edit control's text in place (no re-set of the whole text).
  void AppendDlgItemText(int id, const QString& text);
  // WM_VSCROLL / SB_BOTTOM on an edit control.
  void ScrollToBottom(int id);
  // A message box over the window, captioned AppName(), OK only.
  int MessageBox(const QString& text) override;
  // Sends WM_COMMAND from control `id` (IDOK, IDCANCEL or a control's own id) through the
  // message map, as a click or key would.
  void SendCommand(int id);
  bool UpdateData(bool saveAndValidate = true);
  bool IsIconic() const;
  void SetIcon(const QIcon& icon, bool bigIcon);
  // Where this window's message boxes go.
  IMessagePresenter& Presenter() const { return m_presenter; }

  // Any thread.
  QtUiInvoker& UiInvoker() { return m_invoker; }

  // Entry points of the controls and the window (UI thread): route through the message map.
  // Returns false when no entry handled the message.
  bool OnWndMsg(UINT message, UINT code, int id, MessageParams& params);
  HBRUSH SendCtlColor(CDC& dc, int ctlId, UINT ctlColorType) override;
  void SendNotify(NMHDR& header, LRESULT* result) override;
  void DispatchPaint(QPaintEvent* event);  // from the window's paintEvent
  void DispatchSize();                     // from the client's resizeEvent: WM_SIZE

 protected:
  virtual bool OnInitDialog();  // base: the first data exchange; true = focus first tab stop
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual void OnOK();      // IDOK: closing data exchange, then EndDialog(IDOK)
  virtual void OnCancel();  // IDCANCEL: EndDialog(IDCANCEL)
  void OnPaint();           // the base dialog's painting (background only)
  HBRUSH OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor);  // the dialog's own brush

  static const MessageMap* GetThisMessageMap();
  virtual const MessageMap* GetMessageMap() const;

 private:
  friend class DialogWindow;
  friend class DialogClient;
  friend class CPaintDC;
  void OnOKCommand() { OnOK(); }
  void OnCancelCommand() { OnCancel(); }
  void BuildWindow();
  bool CreateAndInit();  // builds the window and runs WM_INITDIALOG; does not show it

  const DialogTemplate& m_template;
  IMessagePresenter& m_presenter;
  QtUiInvoker m_invoker;
  QFont m_font;
  QSize m_baseUnits;
  Look m_look;
  QBrush m_bkBrush;  // the window's colour in m_look
  std::unique_ptr<DialogWindow> m_window;
  DialogClient* m_client = nullptr;  // owned by m_window
  std::vector<std::pair<int, QWidget*>> m_controls;  // template order; owned by m_window
  bool m_closed = false;
};

// Every colour role the window's widgets draw with, in each colour group, as `theme` has them.
// UI thread only.
QPalette WindowPalette(ThemeKind theme);

// A painter on the dialog window, only inside its WM_PAINT handler.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CTemplateDialog* dialog);
  QRect ClientRect() const;
  // WM_ICONERASEBKGND: paints the dialog background.
  void EraseBackground();

 private:
  CTemplateDialog* m_dialog;
  QPainter m_qpainter;
};
