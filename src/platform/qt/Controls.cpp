// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/Controls.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSaveFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "export/ListXlsx.h"
#include "surface/TableText.h"
#include "platform/qt/AccessibleEvents.h"

namespace {

// Edit controls take CR LF (and lone CR) as line breaks; the document wants LF.
QString ToDocumentText(const QString& text) {
  if (!text.contains(QLatin1Char('\r'))) return text;
  QString out = text;
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

constexpr COLORREF kHeaderBk = RGB(255, 255, 255);
constexpr COLORREF kHeaderPressedBk = RGB(204, 228, 247);
constexpr COLORREF kHeaderLine = RGB(229, 229, 229);
constexpr int kCellMargin = 6;  // text inset on each side of a cell, as the list view draws it

}  // namespace

// ---- StaticControl

StaticControl::StaticControl(IControlOwner& owner, int id, const QString& text, std::uint32_t /*style*/,
                             QWidget* parent)
    : QWidget(parent), m_owner(owner), m_id(id), m_text(text) {
  setFocusPolicy(Qt::NoFocus);
}

void StaticControl::SetText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  update();
  if (accessibleName().isEmpty()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    RaiseAccessibleEvent(event);
  }
}

QString StaticControl::Description() const { return m_owner.AccessibleDescription(m_id); }

void StaticControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CDC dc(&painter);
  const HBRUSH brush = m_owner.SendCtlColor(dc, m_id, CTLCOLOR_STATIC);
  if (dc.GetBkMode() == OPAQUE && brush != nullptr) painter.fillRect(rect(), *brush);
  painter.setFont(dc.GetCurrentFont() != nullptr ? *dc.GetCurrentFont() : font());
  painter.setPen(ToQColor(dc.GetTextColor()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
  m_lastTextColor = dc.GetTextColor();
}

// ---- EditBox

EditBox::EditBox(std::uint32_t style, QWidget* parent) : QPlainTextEdit(parent), m_style(style) {
  setFrameShape((style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
  setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // Without automatic horizontal scrolling a multi-line edit wraps its lines.
  setLineWrapMode((style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
  setReadOnly((style & ES_READONLY) != 0);
  setTabChangesFocus(true);
}

void EditBox::SetText(const QString& text) {
  m_text = text;
  setPlainText(ToDocumentText(text));
  document()->setModified(false);
}

void EditBox::AppendText(const QString& text) {
  if (text.isEmpty()) return;
  QTextDocument* doc = document();
  if (doc->isModified()) {
    SetText(m_text + text);  // the user changed the box: it shows the given text again
    return;
  }
  // A CR already in the box made a line break; an LF right after it belongs to that break.
  const bool joinsBreak = m_text.endsWith(QLatin1Char('\r')) && text.startsWith(QLatin1Char('\n'));
  m_text += text;
  // No undo step for text the program puts in, as with setPlainText.
  doc->setUndoRedoEnabled(false);
  QTextCursor cursor(doc);  // a cursor of its own: the caret and the view stay put
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(ToDocumentText(joinsBreak ? text.mid(1) : text));
  doc->setUndoRedoEnabled(true);
  doc->setModified(false);
}

QString EditBox::Text() const {
  QString text = toPlainText();
  if (text.contains(QLatin1Char('\n'))) text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return text;
}

void EditBox::ScrollToBottom() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void EditBox::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !(m_style & ES_WANTRETURN)) {
    if (event->modifiers() & Qt::ControlModifier) {
      QKeyEvent plain(QEvent::KeyPress, event->key(), event->modifiers() & ~Qt::ControlModifier, event->text());
      QPlainTextEdit::keyPressEvent(&plain);
    } else {
      event->ignore();  // to the dialog: its OK command
    }
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---- ListHeaderWidget

ListHeaderWidget::ListHeaderWidget(ListViewWidget& list) : QWidget(&list), m_list(list) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect ListHeaderWidget::SectionRect(int column) const {
  const ListCtrlModel* model = m_list.Model();
  if (model == nullptr || column < 0 || column >= model->GetColumnCount()) return QRect();
  return QRect(m_list.ColumnLeft(column), 0, model->Columns()[column].width, height());
}

int ListHeaderWidget::SectionAt(int x) const {
  const ListCtrlModel* model = m_list.Model();
  if (model == nullptr || x < 0) return -1;
  int left = 0;
  for (int c = 0; c < model->GetColumnCount(); ++c) {
    const int w = model->Columns()[c].width;
    if (x < left + w) return c;
    left += w;
  }
  return -1;
}

void ListHeaderWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), ToQColor(kHeaderBk));
  const ListCtrlModel* model = m_list.Model();
  if (model != nullptr) {
    painter.setPen(ToQColor(model->HeaderTextColor()));
    for (int c = 0; c < model->GetColumnCount(); ++c) {
      const QRect section = SectionRect(c);
      if (!section.intersects(event->rect())) continue;
      if (c == m_pressed) painter.fillRect(section, ToQColor(kHeaderPressedBk));
      const ListCtrlModel::Column& column = model->Columns()[c];
      const int align = (column.format & LVCFMT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
      painter.drawText(section.adjusted(kCellMargin, 0, -kCellMargin, 0), align | Qt::AlignVCenter, column.caption);
      painter.fillRect(QRect(section.right(), 0, 1, height()), ToQColor(kHeaderLine));
      if (c == m_list.FocusColumn() && m_list.hasFocus()) {
        painter.save();
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(section.adjusted(1, 1, -2, -2));
        painter.restore();
      }
    }
  }
  painter.fillRect(QRect(0, height() - 1, width(), 1), ToQColor(kHeaderLine));
}

void ListHeaderWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_pressed = SectionAt(event->position().toPoint().x());
  update();
}

void ListHeaderWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int pressed = m_pressed;
  m_pressed = -1;
  update();
  const QPoint at = event->position().toPoint();
  // A click is a press and a release on the same section.
  if (pressed >= 0 && rect().contains(at) && SectionAt(at.x()) == pressed) m_list.ColumnClicked(pressed);
}

// ---- ListViewWidget

ListViewWidget::ListViewWidget(IControlOwner& owner, int id, std::uint32_t style, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_id(id), m_style(style), m_header(new ListHeaderWidget(*this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_header->setGeometry(0, 0, width(), HeaderHeight());
}

ListViewWidget::~ListViewWidget() = default;

void ListViewWidget::Attach(const ListCtrlModel* model) {
  m_model = model;
  m_selected = -1;
  m_focusColumn = 0;
  update();
  m_header->update();
  NotifyAccessible(0, 0, true);
}

void ListViewWidget::NotifyAccessible(int firstRow, int lastRow, bool reset) {
  QAccessibleTableModelChangeEvent event(this, reset ? QAccessibleTableModelChangeEvent::ModelReset
                                                      : QAccessibleTableModelChangeEvent::DataChanged);
  if (!reset && m_model != nullptr) {
    event.setFirstRow(firstRow);
    event.setLastRow(lastRow);
    event.setFirstColumn(0);
    event.setLastColumn(m_model->GetColumnCount() - 1);
  }
  RaiseAccessibleEvent(event);
}

int ListViewWidget::HeaderHeight() const { return fontMetrics().height() + 8; }
int ListViewWidget::RowHeight() const { return fontMetrics().height() + 4; }

int ListViewWidget::ColumnLeft(int column) const {
  int left = 0;
  if (m_model == nullptr) return 0;
  for (int c = 0; c < column && c < m_model->GetColumnCount(); ++c) left += m_model->Columns()[c].width;
  return left;
}

QRect ListViewWidget::CellRect(int row, int col) const {
  if (m_model == nullptr || col < 0 || col >= m_model->GetColumnCount()) return QRect();
  return QRect(ColumnLeft(col), HeaderHeight() + row * RowHeight(), m_model->Columns()[col].width, RowHeight());
}

int ListViewWidget::RowAt(int y) const {
  if (m_model == nullptr || y < HeaderHeight()) return -1;
  const int row = (y - HeaderHeight()) / RowHeight();
  return row < m_model->GetItemCount() ? row : -1;
}

void ListViewWidget::InvalidateCell(int row, int col) {
  if (m_model == nullptr || !m_model->RedrawOn()) return;
  update(CellRect(row, col).adjusted(-2, -2, 2, 2));
  NotifyAccessible(row, row, false);
}

void ListViewWidget::InvalidateAll() {
  if (m_model == nullptr || !m_model->RedrawOn()) return;
  if (m_selected >= m_model->GetItemCount()) m_selected = -1;
  if (m_focusColumn >= m_model->GetColumnCount()) m_focusColumn = 0;
  update();
  m_header->update();
  NotifyAccessible(0, 0, true);  // rows, their order or a batch held while redraw was off
}

void ListViewWidget::InvalidateHeader() {
  if (m_model == nullptr || !m_model->RedrawOn()) return;
  m_header->update();
}

void ListViewWidget::SetSelectedRow(int row) {
  if (row == m_selected) return;
  const int columnsWidth = ColumnLeft(m_model != nullptr ? m_model->GetColumnCount() : 0);
  if (m_selected >= 0) update(QRect(0, HeaderHeight() + m_selected * RowHeight(), columnsWidth, RowHeight()));
  m_selected = row;
  if (m_selected >= 0) update(QRect(0, HeaderHeight() + m_selected * RowHeight(), columnsWidth, RowHeight()));
  if (m_model != nullptr) {
    QAccessibleEvent selection(this, QAccessible::SelectionWithin);
    RaiseAccessibleEvent(selection);
    if (hasFocus() && m_selected >= 0) {
      QAccessibleEvent focus(this, QAccessible::Focus);
      focus.setChild(ListChildIndex(m_selected, m_focusColumn, m_model->GetColumnCount()));
      RaiseAccessibleEvent(focus);
    }
  }
}

void ListViewWidget::paintEvent(QPaintEvent* event) {
  ++m_paintCount;
  m_lastPaintRect = event->rect();
  QPainter painter(this);
  const QRect dirty = event->rect();
  painter.fillRect(dirty, ToQColor(kWindowColor));
  if (m_model == nullptr) return;
  const int rows = m_model->GetItemCount();
  const int columns = m_model->GetColumnCount();
  const int rowHeight = RowHeight();
  const int top = HeaderHeight();
  const int firstRow = std::max(0, (dirty.top() - top) / rowHeight);
  const int lastRow = std::min(rows - 1, (dirty.bottom() - top) / rowHeight);
  const bool showSelection = hasFocus() || (m_style & LVS_SHOWSELALWAYS);
  const QFontMetrics fm = fontMetrics();
  QColor pen;  // set only when it changes: rows share their colours
  for (int r = firstRow; r <= lastRow; ++r) {
    const bool selected = showSelection && r == m_selected;
    int left = 0;
    for (int c = 0; c < columns; ++c) {
      const ListCtrlModel::Column& column = m_model->Columns()[c];
      const QRect cell(left, top + r * rowHeight, column.width, rowHeight);
      left += column.width;
      if (!cell.intersects(dirty)) continue;
      const ListCtrlModel::Cell* data = m_model->CellAt(r, c);
      QColor text = ToQColor(data->textColor);
      QColor back = ToQColor(data->bkColor);
      if (selected && hasFocus()) {
        back = palette().color(QPalette::Highlight);
        text = palette().color(QPalette::HighlightedText);
      } else if (selected) {
        back = ToQColor(kDialogColor);
      }
      painter.fillRect(cell, back);
      if (data->text.isEmpty()) continue;
      if (text != pen) {
        painter.setPen(text);
        pen = text;
      }
      const QRect inner = cell.adjusted(kCellMargin, 0, -kCellMargin, 0);
      const int align = ((column.format & LVCFMT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
      if (fm.horizontalAdvance(data->text) <= inner.width())
        painter.drawText(inner, align, data->text);
      else
        painter.drawText(inner, align, fm.elidedText(data->text, Qt::ElideRight, inner.width()));
    }
  }
}

void ListViewWidget::mousePressEvent(QMouseEvent* event) {
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  if (m_model == nullptr || event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const int row = RowAt(at.y());
  // Full-row select: anywhere across the columns picks the row.
  if (row >= 0 && at.x() < ColumnLeft(m_model->GetColumnCount())) SetSelectedRow(row);
}

int ListViewWidget::PageRows() const {
  const int visible = (height() - HeaderHeight()) / RowHeight();
  return std::max(1, visible - 1);  // one row of the old page stays in view
}

void ListViewWidget::SetFocusColumn(int column) {
  if (m_model == nullptr || column < 0 || column >= m_model->GetColumnCount() || column == m_focusColumn) return;
  m_focusColumn = column;
  m_header->update();
  if (m_selected >= 0) {
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(ListChildIndex(m_selected, m_focusColumn, m_model->GetColumnCount()));
    RaiseAccessibleEvent(focus);
  }
}

void ListViewWidget::keyPressEvent(QKeyEvent* event) {
  const int rows = m_model != nullptr ? m_model->GetItemCount() : 0;
  if (event->matches(QKeySequence::Copy)) {
    CopyRow(m_selected);
    return;
  }
  const int mods = event->modifiers() & ~Qt::KeypadModifier;
  if (m_model == nullptr || mods != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  const int last = rows - 1;
  const int current = m_selected;
  int row = current;
  switch (event->key()) {
    case Qt::Key_Up: row = current < 0 ? 0 : current - 1; break;
    case Qt::Key_Down: row = current + 1; break;
    case Qt::Key_PageUp: row = current < 0 ? 0 : current - PageRows(); break;
    case Qt::Key_PageDown: row = current < 0 ? 0 : current + PageRows(); break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = last; break;
    case Qt::Key_Left: SetFocusColumn(m_focusColumn - 1); return;
    case Qt::Key_Right: SetFocusColumn(m_focusColumn + 1); return;
    case Qt::Key_F9: ColumnClicked(m_focusColumn); return;
    default: QWidget::keyPressEvent(event); return;  // on to the dialog
  }
  if (rows > 0) SetSelectedRow(std::clamp(row, 0, last));
}

namespace {

QStringList Captions(const ListCtrlModel& model) {
  QStringList captions;
  for (const ListCtrlModel::Column& column : model.Columns()) captions.append(column.caption);
  return captions;
}

QStringList RowTexts(const ListCtrlModel& model, int row) {
  QStringList texts;
  for (int c = 0; c < model.GetColumnCount(); ++c) texts.append(model.GetItemText(row, c));
  return texts;
}

}  // namespace

bool ListViewWidget::CopyRow(int row) const {
  if (m_model == nullptr || row < 0 || row >= m_model->GetItemCount()) return false;
  const QString text = RowAsTsv(Captions(*m_model), RowTexts(*m_model, row));
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  return true;
}

bool ListViewWidget::CopyKey(int row) const {
  if (m_model == nullptr || row < 0 || row >= m_model->GetItemCount()) return false;
  const QString code = m_model->GetItemText(row, m_keyColumn);
  if (code.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(code);
  return true;
}

bool ListViewWidget::ExportCsv(const QString& path) {
  if (m_model == nullptr) return false;
  std::vector<QStringList> rows;
  for (int r = 0; r < m_model->GetItemCount(); ++r) rows.push_back(RowTexts(*m_model, r));
  const QByteArray bytes = TableAsCsv(Captions(*m_model), rows);
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
  file.cancelWriting();
  ShowExportFailure(path, file.errorString());
  return false;
}

bool ListViewWidget::ExportXlsx(const QString& path) {
  if (m_model == nullptr) return false;
  QString error;
  if (WriteListXlsx(*m_model, path, {accessibleName(), m_keyColumn}, &error)) return true;
  ShowExportFailure(path, error);
  return false;
}

void ListViewWidget::ShowExportFailure(const QString& path, const QString& error) {
  m_owner.MessageBox(QStringLiteral("导出失败：无法写入 %1。\n请选择可以写入的文件夹。（%2）").arg(path, error));
}

void ListViewWidget::ChooseAndExport(const QString& title, const QString& suffix, const QString& filter,
                                     bool (ListViewWidget::*write)(const QString&)) {
  QString name = accessibleName().isEmpty() ? QStringLiteral("list") : accessibleName();
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  name += suffix;
  const QString path = m_chooseSavePath ? m_chooseSavePath(this, name) : QFileDialog::getSaveFileName(this, title, name, filter);
  if (!path.isEmpty()) (this->*write)(path);
}

QMenu* ListViewWidget::CreateContextMenu(int row) {
  auto* menu = new QMenu(this);
  QAction* copyKey = menu->addAction(QStringLiteral("复制代码"), this, [this, row] { CopyKey(row); });
  copyKey->setEnabled(row >= 0 && m_keyColumn >= 0);
  QAction* copyRow = menu->addAction(QStringLiteral("复制整行"), this, [this, row] { CopyRow(row); });
  copyRow->setEnabled(row >= 0);
  copyRow->setShortcut(QKeySequence::Copy);  // shown only: the key is handled in keyPressEvent
  menu->addAction(QStringLiteral("导出 CSV…"), this, [this] {
    ChooseAndExport(QStringLiteral("导出 CSV"), QStringLiteral(".csv"), QStringLiteral("CSV 文件 (*.csv)"), &ListViewWidget::ExportCsv);
  });
  menu->addAction(QStringLiteral("导出 Excel…"), this, [this] {
    ChooseAndExport(QStringLiteral("导出 Excel"), QStringLiteral(".xlsx"), QStringLiteral("Excel 工作簿 (*.xlsx)"), &ListViewWidget::ExportXlsx);
  });
  m_owner.AddContextMenuActions(*menu);
  return menu;
}

void ListViewWidget::contextMenuEvent(QContextMenuEvent* event) {
  int row = -1;
  if (event->reason() == QContextMenuEvent::Keyboard) {
    row = m_selected;
  } else {
    row = RowAt(event->pos().y());
    if (row >= 0) SetSelectedRow(row);  // the menu acts on the row it was opened on
  }
  QMenu* menu = CreateContextMenu(row);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void ListViewWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (m_selected >= 0) update();
  m_header->update();
}

void ListViewWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (m_selected >= 0) update();
  m_header->update();
}

void ListViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_header->setGeometry(0, 0, width(), HeaderHeight());
}

void ListViewWidget::ColumnClicked(int column) { Notify(LVN_COLUMNCLICK, -1, column); }

void ListViewWidget::Notify(std::uint32_t code, int row, int column) {
  NMLISTVIEW notify;
  notify.hdr.hwndFrom = this;
  notify.hdr.idFrom = static_cast<std::uintptr_t>(m_id);
  notify.hdr.code = code;
  notify.iItem = row;
  notify.iSubItem = column;
  LRESULT result = 0;
  m_owner.SendNotify(notify.hdr, &result);
}

void ListViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (m_model == nullptr || event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const int row = RowAt(at.y());
  if (row < 0) return;
  SetSelectedRow(row);
  Notify(NM_DBLCLK, row, m_header->SectionAt(at.x()));
}
