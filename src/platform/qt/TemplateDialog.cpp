// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/TemplateDialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <cmath>

#include "platform/qt/Controls.h"
#include "platform/qt/ControlsAccessible.h"
#include "platform/qt/DialogUnits.h"

// The widget the controls live on. A new size is the dialog's WM_SIZE.
class DialogClient : public QWidget {
 public:
  DialogClient(CTemplateDialog& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    m_owner.DispatchSize();
  }

 private:
  CTemplateDialog& m_owner;
};

namespace {

// Scrolls only when the window is smaller than the client; keys are left to the controls
// and the dialog (arrows, Page Up and Page Down never scroll it away under the focus).
class DialogScrollArea : public QScrollArea {
 public:
  explicit DialogScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // The client follows the viewport's size but not below its own minimum size; past that point
    // the scroll bars appear.
    setWidgetResizable(true);
  }

 protected:
  // An ignored key event travels on to the parent, so it still reaches
  // DialogWindow::keyPressEvent.
  void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};

}  // namespace

// The Qt window of a CTemplateDialog. It turns keys, the close box and paint into the
// dialog's messages. Its scroll area fills it; the controls sit on the client inside.
class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(CTemplateDialog& owner) : m_owner(owner), m_scroll(new DialogScrollArea(this)) {}
  QScrollArea* Scroll() const { return m_scroll; }

  // Esc (QDialog's own key handling) and the close box both come here: IDCANCEL.
  void reject() override { m_owner.SendCommand(IDCANCEL); }
  // QDialog::accept is not called, so the window closes only if the IDOK handler gets as far as
  // EndDialog.
  void accept() override { m_owner.SendCommand(IDOK); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier; without masking it, that key would not count as
    // a plain Enter.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
      // A focused push button takes Enter itself; anywhere else Enter is the OK command.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr && button->isEnabled()) {
        // click() emits clicked, which BuildWindow connects to SendCommand with the button's own
        // id, so key and mouse take the same path.
        button->click();
      } else {
        m_owner.SendCommand(IDOK);
      }
      // Returning here keeps QDialog from also clicking its default button for the same key press.
      return;
    }
    QDialog::keyPressEvent(event);
  }

  void paintEvent(QPaintEvent* event) override { m_owner.DispatchPaint(event); }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    // The scroll area is in no layout, so its geometry has to follow the window by hand.
    m_scroll->setGeometry(rect());
  }

 private:
  CTemplateDialog& m_owner;
  QScrollArea* m_scroll;
};

// ---- CPaintDC

CPaintDC::CPaintDC(CTemplateDialog* dialog) : CDC(&m_qpainter), m_dialog(dialog) {
  // The base gets the address of m_qpainter before that member is constructed, so the CDC
  // constructor may keep the pointer but not paint through it. Without a window the painter is
  // never begun.
  if (dialog->Window() != nullptr) m_qpainter.begin(dialog->Window());
}

QRect CPaintDC::ClientRect() const {
  return m_dialog->Window() != nullptr ? m_dialog->Window()->rect() : QRect();
}

void CPaintDC::EraseBackground() { FillSolidRect(ClientRect(), ColorsOf(m_dialog->CurrentLook().theme).window); }

// ---- the look

QPalette WindowPalette(ThemeKind theme) {
  const WindowColors& c = ColorsOf(theme);
  QPalette palette(ToQColor(c.button), ToQColor(c.window));  // the 3D shades from these two
  const auto set = [&palette](QPalette::ColorRole role, COLORREF color) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(group, role, ToQColor(color));
  };
  set(QPalette::Window, c.window);
  set(QPalette::WindowText, c.text);
  set(QPalette::Base, c.base);
  set(QPalette::AlternateBase, c.window);
  set(QPalette::Text, c.baseText);
  set(QPalette::Button, c.button);
  set(QPalette::ButtonText, c.buttonText);
  set(QPalette::BrightText, c.base);
  set(QPalette::Highlight, c.highlight);
  set(QPalette::HighlightedText, c.highlightedText);
  set(QPalette::ToolTipBase, c.base);
  set(QPalette::ToolTipText, c.baseText);
  set(QPalette::PlaceholderText, c.disabledText);
  // Must come after the calls above: `set` writes the Disabled group too, and would overwrite
  // these greyed text colours.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, ToQColor(c.disabledText));
  return palette;
}

// May be called before the window exists: the look and the brush are stored then, and BuildWindow
// takes its palette from m_look. With a window, the palette is replaced and the controls are asked
// to repaint.
void CTemplateDialog::SetLook(const Look& look) {
  if (look == m_look) return;
  m_look = look;
  m_bkBrush = QBrush(ToQColor(ColorsOf(look.theme).window));
  if (m_window == nullptr) return;
  m_window->setPalette(WindowPalette(look.theme));
  for (const auto& [id, control] : m_controls) {
    if (auto* list = qobject_cast<ListViewWidget*>(control)) list->LookChanged();
    control->update();
  }
  m_window->update();
}

// ---- data exchange

void DDX_Text(CDataExchange* pDX, int nIDC, QString& value) {
  // An id that no control has reads as an empty string, so saving from it clears `value`.
  if (pDX->m_bSaveAndValidate) value = pDX->m_pDlgWnd->GetDlgItemText(nIDC);
  else pDX->m_pDlgWnd->SetDlgItemText(nIDC, value);
}

// ---- CTemplateDialog

const MessageMap* CTemplateDialog::GetThisMessageMap() {
  using ThisClass = CTemplateDialog;
  // The entries lead to the private OnOKCommand and OnCancelCommand, which call the virtual OnOK
  // and OnCancel. A derived class can therefore override those two without a map entry of its own.
  static const MessageMapEntry entries[] = {
      ON_COMMAND(IDOK, &CTemplateDialog::OnOKCommand)
      ON_COMMAND(IDCANCEL, &CTemplateDialog::OnCancelCommand)
      {0, 0, 0, nullptr}};
  // The null base ends the search in OnWndMsg, which makes this the last map tried.
  static const MessageMap map = {nullptr, entries};
  return &map;
}

const MessageMap* CTemplateDialog::GetMessageMap() const { return GetThisMessageMap(); }

// m_bkBrush is computed from m_look, so m_look must stay declared ahead of it. No window is built
// here, because creation calls the virtual OnInitDialog, which could not reach a derived class
// from this constructor.
CTemplateDialog::CTemplateDialog(const DialogTemplate& tmpl, IMessagePresenter& presenter)
    : m_template(tmpl),
      m_presenter(presenter),
      m_bkBrush(ToQColor(ColorsOf(m_look.theme).window)) {}

// The derived part is already gone here, so WM_DESTROY would be looked up in this class's map
// alone. A derived class that handles WM_DESTROY needs DestroyWindow to run earlier, as it does at
// the end of DoModal.
CTemplateDialog::~CTemplateDialog() { DestroyWindow(); }

QDialog* CTemplateDialog::Window() const { return m_window.get(); }

void CTemplateDialog::BuildWindow() {
  InstallControlsAccessibility();
  m_font = ::DialogFont(m_template);
  // These units turn template coordinates into pixels in every MapDialogRect call of the class, so
  // the font has to be settled first.
  m_baseUnits = DialogBaseUnits(m_font);
  auto window = std::make_unique<DialogWindow>(*this);
  window->setWindowTitle(QString::fromUtf16(m_template.caption));
  // CustomizeWindowHint drops Qt's default title bar buttons, so that just those the template's
  // style asks for are added below.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (m_template.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (m_template.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (m_template.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  window->setWindowFlags(flags);
  window->setFont(m_font);
  window->setPalette(WindowPalette(m_look.theme));
  const QRect client = MapDialogRect(m_baseUnits, 0, 0, m_template.cx, m_template.cy);
  // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
  auto* clientWidget = new DialogClient(*this, nullptr);
  clientWidget->setMinimumSize(client.size());
  // The viewport shows the dialog's own background wherever no control paints.
  window->Scroll()->viewport()->setAutoFillBackground(false);
  clientWidget->setAutoFillBackground(false);
  window->Scroll()->setWidget(clientWidget);
  // Without WS_THICKFRAME minimum and maximum size are both pinned here; MakeResizable has to lift
  // them again.
  if (m_template.style & WS_THICKFRAME) window->resize(client.size());
  else window->setFixedSize(client.size());
  // A hidden widget gets its resize event only when it is shown, so the first geometry is set
  // directly.
  window->Scroll()->setGeometry(window->rect());
  QWidget* const parent = clientWidget;

  QWidget* previousTabStop = nullptr;
  for (std::size_t i = 0; i < m_template.itemCount; ++i) {
    const DlgItemTemplate& item = m_template.items[i];
    const QString text = QString::fromUtf16(item.text);
    QWidget* control = nullptr;
    // Code after the switch dereferences `control`, so a value added to DlgClass needs a case
    // here.
    switch (item.windowClass) {
      case DlgClass::Button:
        if ((item.style & BS_TYPEMASK) == BS_GROUPBOX) {
          control = new QGroupBox(text, parent);
        } else {
          auto* button = new QPushButton(text, parent);
          // Never default on its own: Enter in an edit must stay the dialog's OK command.
          button->setAutoDefault(false);
          // This marks the button, but does not decide what Enter does: outside a focused button,
          // DialogWindow sends IDOK whichever button is the default.
          button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
          const int id = item.id;
          // The button is the connection's context, so the connection ends with the window. The
          // dialog object outlives its window, which keeps the captured `this` valid.
          QObject::connect(button, &QPushButton::clicked, button, [this, id] { SendCommand(id); });
          control = button;
        }
        break;
      case DlgClass::Edit:
        if (item.style & ES_MULTILINE) {
          control = new EditBox(item.style, parent);
          static_cast<EditBox*>(control)->SetText(text);
        } else {
          auto* edit = new QLineEdit(text, parent);
          edit->setFrame((item.style & WS_BORDER) != 0);
          edit->setReadOnly((item.style & ES_READONLY) != 0);
          if (item.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
          control = edit;
        }
        break;
      case DlgClass::Static:
        control = new StaticControl(*this, item.id, text, item.style, parent);
        break;
      case DlgClass::ListView:
        control = new ListViewWidget(*this, item.id, item.style, parent);
        break;
    }
    control->setProperty("dlgCtrlId", item.id);
    control->setGeometry(MapDialogRect(m_baseUnits, item.x, item.y, item.cx, item.cy));
    // Tab order follows template order, each stop being chained to the one before. A control
    // without WS_TABSTOP cannot take focus by a click either.
    if (item.style & WS_TABSTOP) {
      control->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, control);
      previousTabStop = control;
    } else {
      control->setFocusPolicy(Qt::NoFocus);
    }
    control->setVisible((item.style & WS_VISIBLE) != 0);
    // Every item adds exactly one entry, so m_controls[i] belongs to m_template.items[i].
    // LayOutControls pairs them by index and relies on this.
    m_controls.emplace_back(item.id, control);
  }
  // Both members are set only once the controls are complete; until then DispatchSize returns
  // early, so no WM_SIZE handler meets a half-built dialog.
  m_client = clientWidget;
  m_window = std::move(window);
}

bool CTemplateDialog::CreateAndInit() {
  // m_closed is never reset, so an object gets one window in its life: a second DoModal returns
  // -1.
  if (m_window != nullptr || m_closed) return false;
  BuildWindow();
  // The controls exist but the window is not shown yet, so handlers can fill and resize it unseen.
  // An override that sets the focus itself returns false to skip the loop below.
  const bool focusFirst = OnInitDialog();
  if (m_window == nullptr) return false;  // OnInitDialog destroyed the window
  if (focusFirst) {
    for (const auto& [id, control] : m_controls) {
      if (control->focusPolicy() & Qt::TabFocus) {
        control->setFocus(Qt::TabFocusReason);  // takes effect when the window shows
        break;
      }
    }
  }
  return true;
}

bool CTemplateDialog::Create() {
  if (!CreateAndInit()) return false;
  m_window->show();
  return true;
}

int CTemplateDialog::DoModal() {
  // Shown by exec itself, so that the window is modal from its first appearance.
  if (m_window == nullptr && !CreateAndInit()) return -1;
  // OnInitDialog may already have called EndDialog. Running exec then would show a dialog that has
  // ended; the caller gets -1, not the result passed to EndDialog.
  if (m_invoker.IsClosed()) {
    DestroyWindow();
    return -1;
  }
  const int result = m_window->exec();
  m_invoker.Close();  // already closed by EndDialog; this covers any other way out
  DestroyWindow();
  return result;
}

void CTemplateDialog::EndDialog(int result) {
  m_invoker.Close();  // from here on workers find the window closed
  // done() hides the window and makes exec return `result`, but deletes nothing. That lets a
  // handler of one of the window's own controls call EndDialog; the widgets go later, in
  // DestroyWindow.
  if (m_window != nullptr) m_window->QDialog::done(result);
}

void CTemplateDialog::DestroyWindow() {
  m_invoker.Close();
  m_closed = true;
  // Handlers of WM_DESTROY still find the window and can read controls by id. On a repeated call
  // m_window is null and no second message is sent.
  if (m_window != nullptr) {
    MessageParams params;
    OnWndMsg(WM_DESTROY, 0, 0, params);
  }
  // The raw pointers go first, because resetting m_window deletes the widgets they point at. An
  // event during that teardown then finds a null client and no controls.
  m_controls.clear();
  m_client = nullptr;
  m_window.reset();
}

QWidget* CTemplateDialog::Client() const { return m_client; }

// Meaningful only after BuildWindow has set m_baseUnits.
QSize CTemplateDialog::TemplateSize() const {
  return MapDialogRect(m_baseUnits, 0, 0, m_template.cx, m_template.cy).size();
}

void CTemplateDialog::MakeResizable(const QSize& minimumClient) {
  if (m_window == nullptr) return;
  m_client->setMinimumSize(minimumClient);
  const QScreen* screen = m_window->screen();
  const QSize available = screen != nullptr ? screen->availableGeometry().size() : minimumClient;
  // For a minimum of 900x1200 and an available area of 1920x1040 the window opens at 900x1040,
  // while the client stays 1200 high and scrolls.
  const QSize opening = minimumClient.boundedTo(available);
  m_window->setMinimumSize(opening);
  m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Qt hides a visible window when its flags change, which is why this belongs in OnInitDialog,
  // before the window is shown.
  m_window->setWindowFlags(m_window->windowFlags() | Qt::WindowMaximizeButtonHint);
  m_window->resize(opening);
}

// Each call starts from the template rectangles and not from the current geometry, so repeated
// resizes never add up, and an `extra` of zero restores the template's layout.
void CTemplateDialog::LayOutControls(std::span<const DlgItemStretch> rules, const QSize& extra) {
  const int dx = std::max(0, extra.width());
  const int dy = std::max(0, extra.height());
  auto ruleOf = [&](int id) -> const DlgItemStretch* {
    // Many controls can share IDC_STATIC, so a rule under that id would be ambiguous. Such
    // controls can only follow a group box, and a group box with this id carries nothing.
    if (id == IDC_STATIC) return nullptr;
    for (const DlgItemStretch& r : rules)
      if (r.id == id) return &r;
    return nullptr;
  };
  // Equal fractions round to equal shifts, so edges that move together keep their distance: with
  // 25 extra pixels, 0.5 gives 12.5 and both edges move by 13.
  auto shift = [](float fraction, int extraPx) { return static_cast<int>(std::lround(fraction * extraPx)); };
  for (std::size_t i = 0; i < m_controls.size() && i < m_template.itemCount; ++i) {
    const DlgItemTemplate& item = m_template.items[i];
    const QRect base = MapDialogRect(m_baseUnits, item.x, item.y, item.cx, item.cy);
    DlgItemStretch rule{item.id, 0, 0, 0, 0};
    if (const DlgItemStretch* own = ruleOf(item.id)) {
      rule = *own;
    } else {
      // The smallest group box around it carries it along.
      const QRect box(item.x, item.y, item.cx, item.cy);
      int bestArea = -1;
      for (std::size_t g = 0; g < m_template.itemCount; ++g) {
        const DlgItemTemplate& group = m_template.items[g];
        if (g == i || group.windowClass != DlgClass::Button || (group.style & BS_TYPEMASK) != BS_GROUPBOX) continue;
        // Both rectangles are in template units, so membership does not depend on the font or on
        // the present layout. A box without a rule is passed over, which lets a larger one around
        // it carry the control.
        const QRect around(group.x, group.y, group.cx, group.cy);
        const DlgItemStretch* groupRule = ruleOf(group.id);
        if (groupRule == nullptr || !around.contains(box)) continue;
        // With equal areas the box that comes first in the template is kept.
        if (bestArea >= 0 && around.width() * around.height() >= bestArea) continue;
        bestArea = around.width() * around.height();
        // The box's left and top fractions are used for both edges of each axis, so the control
        // moves without stretching, even when the box itself grows.
        rule = DlgItemStretch{item.id, groupRule->left, groupRule->top, groupRule->left, groupRule->top};
      }
    }
    const int left = base.left() + shift(rule.left, dx);
    const int top = base.top() + shift(rule.top, dy);
    // Computed from the width because QRect::right() is one less than left plus width. For left
    // 100, width 50, fractions 0 and 1 and 30 extra pixels, the edges become 100 and 180, a width
    // of 80.
    const int right = base.left() + base.width() + shift(rule.right, dx);
    const int bottom = base.top() + base.height() + shift(rule.bottom, dy);
    m_controls[i].second->setGeometry(left, top, right - left, bottom - top);
  }
}

QWidget* CTemplateDialog::GetDlgItem(int id) const {
  for (const auto& [controlId, control] : m_controls)
    if (controlId == id) return control;
  return nullptr;
}

int CTemplateDialog::GetDlgCtrlID(const QWidget* control) const {
  for (const auto& [controlId, widget] : m_controls)
    if (widget == control) return controlId;
  return 0;
}

// An unknown id gives a null control, for which every cast fails, so the call does nothing. A list
// view is passed over in the same way.
void CTemplateDialog::SetDlgItemText(int id, const QString& text) {
  QWidget* control = GetDlgItem(id);
  if (auto* label = qobject_cast<StaticControl*>(control)) label->SetText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(text);
  else if (auto* box = qobject_cast<EditBox*>(control)) box->SetText(text);
  else if (auto* button = qobject_cast<QPushButton*>(control)) button->setText(text);
  else if (auto* group = qobject_cast<QGroupBox*>(control)) group->setTitle(text);
}

QString CTemplateDialog::GetDlgItemText(int id) const {
  QWidget* control = GetDlgItem(id);
  if (auto* label = qobject_cast<StaticControl*>(control)) return label->Text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* box = qobject_cast<EditBox*>(control)) return box->Text();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
  return QString();
}

// Only an EditBox appends in place; the other kinds have their whole text read, joined and set
// again.
void CTemplateDialog::AppendDlgItemText(int id, const QString& text) {
  QWidget* control = GetDlgItem(id);
  if (auto* box = qobject_cast<EditBox*>(control)) box->AppendText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setText(edit->text() + text);
  else if (control != nullptr) SetDlgItemText(id, GetDlgItemText(id) + text);
}

void CTemplateDialog::ScrollToBottom(int id) {
  if (auto* box = qobject_cast<EditBox*>(GetDlgItem(id))) box->ScrollToBottom();
}

int CTemplateDialog::MessageBox(const QString& text) {
  return m_presenter.Show(m_window.get(), AppName(), text);
}

// Whether an entry handled the command is not reported, so an id without one is silently ignored.
void CTemplateDialog::SendCommand(int id) {
  MessageParams params;
  OnWndMsg(WM_COMMAND, BN_CLICKED, id, params);
}

// True means that the exchange ran, not that the values are valid: DoDataExchange returns nothing
// and cannot refuse.
bool CTemplateDialog::UpdateData(bool saveAndValidate) {
  if (m_window == nullptr) return false;
  CDataExchange dx{saveAndValidate, this};
  DoDataExchange(&dx);
  return true;
}

bool CTemplateDialog::IsIconic() const { return m_window != nullptr && m_window->isMinimized(); }

void CTemplateDialog::SetIcon(const QIcon& icon, bool /*bigIcon*/) {
  if (m_window != nullptr) m_window->setWindowIcon(icon);
}

// Walks from the most derived map to its bases and stops at the first match, so a derived entry
// hides a base entry for the same message. SendCommand(IDOK), for example, ends in OnOKCommand
// when no derived map has an entry for it.
bool CTemplateDialog::OnWndMsg(UINT message, UINT code, int id, MessageParams& params) {
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base ? map->base() : nullptr) {
    // A zero message marks the end of a table; a table without that last row would be read past
    // its end.
    for (const MessageMapEntry* e = map->entries; e->message != 0; ++e) {
      if (e->message != message) continue;
      const bool fromControl = message == WM_COMMAND || message == WM_NOTIFY;
      // Id and code count only for messages that come from a control; WM_SIZE, WM_PAINT and the
      // like match on the message alone.
      if (fromControl && (e->id != id || e->code != code)) continue;
      e->handler(*this, params);
      return true;
    }
  }
  return false;
}

HBRUSH CTemplateDialog::SendCtlColor(CDC& dc, int ctlId, UINT ctlColorType) {
  MessageParams params;
  params.dc = &dc;
  params.ctlId = ctlId;
  params.ctlColorType = ctlColorType;
  // The lookup uses WM_CTLCOLORSTATIC for every kind of control, so a handler has to tell them
  // apart by ctlColorType. Once it has handled the message, the brush it left in `params` is
  // returned.
  if (!OnWndMsg(WM_CTLCOLORSTATIC, 0, ctlId, params)) return OnCtlColor(&dc, ctlId, ctlColorType);
  return params.brush;
}

// With no matching entry *result is left untouched, so the caller's starting value stands.
void CTemplateDialog::SendNotify(NMHDR& header, LRESULT* result) {
  MessageParams params;
  params.nmhdr = &header;
  params.result = result;
  OnWndMsg(WM_NOTIFY, header.code, static_cast<int>(header.idFrom), params);
}

void CTemplateDialog::DispatchSize() {
  if (m_client == nullptr || m_window == nullptr) return;
  MessageParams params;
  params.sizeType = m_window->isMaximized() ? SIZE_MAXIMIZED : m_window->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED;
  // The size is the client's, not the window's; it is the larger of the two while the window
  // scrolls.
  params.cx = m_client->width();
  params.cy = m_client->height();
  OnWndMsg(WM_SIZE, 0, 0, params);
}

void CTemplateDialog::DispatchPaint(QPaintEvent* /*event*/) {
  MessageParams params;
  // A WM_PAINT entry replaces OnPaint, which then runs only if the handler calls it.
  if (!OnWndMsg(WM_PAINT, 0, 0, params)) OnPaint();
}

bool CTemplateDialog::OnInitDialog() {
  // Copies members to controls, so a derived class must give its members their starting values
  // before calling this.
  UpdateData(false);
  return true;
}

void CTemplateDialog::DoDataExchange(CDataExchange*) {}

void CTemplateDialog::OnOK() {
  // The members are saved first because DoModal destroys the window before it returns; afterwards
  // the controls' texts can no longer be read.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

// No data exchange takes place, so the members keep the values they had before.
void CTemplateDialog::OnCancel() { EndDialog(IDCANCEL); }

void CTemplateDialog::OnPaint() {
  // The window system has filled the background already; the controls paint themselves.
}

// The pointer refers to a member that SetLook changes in place, so it stays valid for the life of
// the dialog object.
HBRUSH CTemplateDialog::OnCtlColor(CDC*, int, UINT) { return &m_bkBrush; }
