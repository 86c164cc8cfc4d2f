// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/Controls.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QApplication>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <memory>

#include "platform/qt/AccessibleEvents.h"
#include "platform/qt/ListSortView.h"

namespace {

// Edit controls take CR LF (and lone CR) as line breaks; the document wants LF.
QString ToDocumentText(const QString& text) {
  // The CR LF pairs are replaced before the lone CRs: the other way round, "a\r\nb" would end up
  // with two line breaks instead of one.
  if (!text.contains(QLatin1Char('\r'))) return text;
  QString out = text;
  out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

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
  // A widget with an accessible name of its own keeps that name whatever its text says, so only an
  // unnamed label announces the change.
  if (accessibleName().isEmpty()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    RaiseAccessibleEvent(event);
  }
}

QString StaticControl::Description() const { return m_owner.AccessibleDescription(m_id); }

void StaticControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CDC dc(&painter);
  dc.SetTextColor(ColorsOf(m_owner.CurrentLook().theme).text);  // what a label no rule colours is drawn in
  // The owner's handler may change the text colour, font and background mode in dc, so all the
  // drawing below reads them back from dc. The brush is used only in OPAQUE mode.
  const HBRUSH brush = m_owner.SendCtlColor(dc, m_id, CTLCOLOR_STATIC);
  if (dc.GetBkMode() == OPAQUE && brush != nullptr) painter.fillRect(rect(), *brush);
  painter.setFont(dc.GetCurrentFont() != nullptr ? *dc.GetCurrentFont() : font());
  painter.setPen(ToQColor(dc.GetTextColor()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, dc.TextMark() + m_text);
  // Kept from dc after the handler ran, so it is the colour really painted, not the default set
  // above.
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
  // Keeps the text as given, CRs included, since the document holds only LFs. AppendText needs it
  // to rebuild the box and to see whether the text ended in a CR.
  m_text = text;
  setPlainText(ToDocumentText(text));
  // From here on a modified document means that the user has typed in the box; AppendText relies
  // on that.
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
  // The LF is kept here even when it joins a break. With "a\r" in the box and "\nb" appended,
  // m_text becomes "a\r\nb", while the document, already at "a\n", gets only "b".
  m_text += text;
  // No undo step for text the program puts in, as with setPlainText.
  doc->setUndoRedoEnabled(false);
  QTextCursor cursor(doc);  // a cursor of its own: the caret and the view stay put
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(ToDocumentText(joinsBreak ? text.mid(1) : text));
  doc->setUndoRedoEnabled(true);
  // insertText marks the document as modified. Left so, the next append would take the program's
  // own text for a user's edit and set the whole text again.
  doc->setModified(false);
}

QString EditBox::Text() const {
  // Reads the document, not m_text, so the user's edits are included. Each break comes back as CR
  // LF, even one that was given as a lone CR or LF.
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
      // The base class gets the same key without Control, so Ctrl+Enter breaks the line in an
      // editable box although plain Enter is left to the dialog.
      QKeyEvent plain(QEvent::KeyPress, event->key(), event->modifiers() & ~Qt::ControlModifier, event->text());
      QPlainTextEdit::keyPressEvent(&plain);
    } else {
      event->ignore();  // to the dialog: its OK command
    }
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---- ListCellDelegate

// Paints a cell as the list control does: its background, its text inset by the cell
// margin and elided at the right, the selected row in the highlight colours while the list
// has the focus (in the dialog colour without it, when the list shows its selection always).
// The cell's colours are mapped through the owner's look as it is drawn (DrawCell); a value
// (a number outside the key column) gets the look's mark before it.
class ListCellDelegate : public QStyledItemDelegate {
 public:
  explicit ListCellDelegate(ListViewWidget& list) : QStyledItemDelegate(&list), m_list(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ListCtrlModel* model = m_list.Model();
    // The view counts rows in shown order, the model in list order. Cells and colours are looked
    // up by the list's row, so the index is translated first.
    const int row = m_list.ListRow(index.row());
    const ListCtrlModel::Cell* cell = model != nullptr ? model->CellAt(row, index.column()) : nullptr;
    if (cell == nullptr) return;
    const Look& look = m_list.m_owner.CurrentLook();
    // The key column is left out of the value test: a key such as "12" would parse as a number and
    // get a mark that belongs to values only.
    const DrawnCell drawn = DrawCell(look, model->DisplayTextColor(row, index.column()), cell->bkColor,
                                     index.column() != m_list.KeyColumn() && IsValue(cell->text));
    QColor text = ToQColor(drawn.text);
    QColor back = ToQColor(drawn.bk);
    // Selection replaces the cell's background in both cases, but the text colour only with the
    // focus; without it the cell's mapped text colour still shows on the selection background.
    if ((option.state & QStyle::State_Selected) && m_list.ShowsSelection()) {
      if (m_list.hasFocus()) {
        back = m_list.palette().color(QPalette::Highlight);
        text = m_list.palette().color(QPalette::HighlightedText);
      } else {
        back = ToQColor(ColorsOf(look.theme).selectionBk);
      }
    }
    painter->fillRect(option.rect, back);
    if (cell->text.isEmpty()) return;
    // The mark is added only for drawing, so the model's text, and whatever is read from it as a
    // key, stays free of it.
    const QString shown = drawn.mark + cell->text;
    painter->setPen(text);
    // A marked row (a watched stock) in bold; its colours and text stay the list's.
    const QVariant font = index.data(Qt::FontRole);
    // resolve takes from option.font whatever the row's font does not set itself, so a bold row
    // keeps the list's family and size.
    if (font.isValid()) painter->setFont(qvariant_cast<QFont>(font).resolve(option.font));
    // The margin comes off both sides: a cell 100 pixels wide leaves 88 for the text, and anything
    // wider is elided.
    const QRect inner = option.rect.adjusted(kCellMargin, 0, -kCellMargin, 0);
    const int format = model->Columns()[index.column()].format;
    const int align = ((format & LVCFMT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    // Bold text is wider, so a row with a font of its own is measured with the font just set on
    // the painter; the plain metrics would let it overrun the cell.
    const QFontMetrics fm = font.isValid() ? painter->fontMetrics() : option.fontMetrics;
    if (fm.horizontalAdvance(shown) <= inner.width())
      painter->drawText(inner, align, shown);
    else
      painter->drawText(inner, align, fm.elidedText(shown, Qt::ElideRight, inner.width()));
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), m_list.RowHeight());
  }

 private:
  // A number as the renderer writes one ("12", "-1.50", "3.20%").
  static bool IsValue(const QString& text) {
    // One trailing percent sign is dropped before parsing, so "3.20%" is tested as "3.20". A lone
    // "%" leaves empty text, which does not parse and counts as no value.
    bool ok = false;
    (text.endsWith(QLatin1Char('%')) ? text.chopped(1) : text).toDouble(&ok);
    return ok;
  }

  ListViewWidget& m_list;
};

// ---- ListHeaderWidget

ListHeaderWidget::ListHeaderWidget(ListViewWidget& list) : QHeaderView(Qt::Horizontal, &list), m_list(list) {
  setFocusPolicy(Qt::NoFocus);
  setSectionsClickable(true);
  setSectionsMovable(true);
  setHighlightSections(false);
  setStretchLastSection(false);
  setSectionResizeMode(QHeaderView::Interactive);
  setMinimumSectionSize(kCellMargin);
  setSortIndicatorShown(false);
  connect(this, &QHeaderView::sectionClicked, this, [this](int section) { m_list.ColumnClicked(section); });
  // The pressed section is remembered for paintSection, which fills its background differently
  // until mouseReleaseEvent clears it.
  connect(this, &QHeaderView::sectionPressed, this, [this](int section) {
    m_pressed = section;
    viewport()->update();
  });
  connect(this, &QHeaderView::sectionResized, this, [this](int section, int, int size) { m_list.SectionResized(section, size); });
  connect(this, &QHeaderView::sectionMoved, this, [this] { m_list.FitColumns(); });
}

QSize ListHeaderWidget::sizeHint() const { return QSize(QHeaderView::sizeHint().width(), m_list.HeaderHeight()); }

QRect ListHeaderWidget::SectionRect(int column) const {
  // The column is the logical index, the same as in the model. Its position comes from the header,
  // so the rectangle is right after the user has moved or resized sections.
  if (column < 0 || column >= count()) return QRect();
  return QRect(sectionViewportPosition(column), 0, sectionSize(column), height());
}

int ListHeaderWidget::SectionAt(int x) const { return x < 0 ? -1 : logicalIndexAt(x); }

// Draws the whole header itself instead of calling the base class. Sections are visited in logical
// order, which need not be the order on screen; save and restore keep one section's pen, brush and
// hints from reaching the next.
void ListHeaderWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const WindowColors& colors = ColorsOf(m_list.m_owner.CurrentLook().theme);
  painter.fillRect(event->rect(), ToQColor(colors.headerBk));
  painter.setFont(font());
  for (int c = 0; c < count(); ++c) {
    const QRect section = SectionRect(c);
    if (isSectionHidden(c) || !section.intersects(event->rect())) continue;
    painter.save();
    paintSection(&painter, section, c);
    painter.restore();
  }
  // Drawn last, or the pressed section's background would cover its part of the line.
  painter.fillRect(QRect(0, height() - 1, width(), 1), ToQColor(colors.headerLine));
}

void ListHeaderWidget::paintSection(QPainter* painter, const QRect& section, int c) const {
  const ListCtrlModel* model = m_list.Model();
  if (model == nullptr || c < 0 || c >= model->GetColumnCount()) return;
  const ThemeKind theme = m_list.m_owner.CurrentLook().theme;
  const WindowColors& colors = ColorsOf(theme);
  const QColor caption = ToQColor(DrawHeaderText(theme, model->HeaderTextColor()));
  if (c == m_pressed) painter->fillRect(section, ToQColor(colors.headerPressedBk));
  const ListCtrlModel::Column& column = model->Columns()[c];
  QRect text = section.adjusted(kCellMargin, 0, -kCellMargin, 0);
  if (isSortIndicatorShown() && sortIndicatorSection() == c) {
    // A small arrow at the right end; the caption keeps the rest.
    const int size = std::max(7, m_list.fontMetrics().height() / 2);
    const QPoint mid(section.right() - kCellMargin - size / 2, section.center().y());
    QPolygon arrow;
    if (sortIndicatorOrder() == Qt::AscendingOrder)
      arrow << QPoint(mid.x() - size / 2, mid.y() + size / 4) << QPoint(mid.x() + size / 2, mid.y() + size / 4)
            << QPoint(mid.x(), mid.y() - size / 4 - 1);
    else
      arrow << QPoint(mid.x() - size / 2, mid.y() - size / 4) << QPoint(mid.x() + size / 2, mid.y() - size / 4)
            << QPoint(mid.x(), mid.y() + size / 4 + 1);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(caption);
    painter->drawPolygon(arrow);
    painter->setRenderHint(QPainter::Antialiasing, false);
    text.setRight(text.right() - size - 2);
  }
  painter->setPen(caption);
  const int align = (column.format & LVCFMT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  painter->drawText(text, align | Qt::AlignVCenter, column.caption);
  painter->fillRect(QRect(section.right(), 0, 1, height()), ToQColor(colors.headerLine));
  // Marks the column that F9 acts on, and only while the list has the focus that brings it the
  // key. The inset keeps the frame clear of the line at the section's right edge.
  if (c == m_list.FocusColumn() && m_list.hasFocus()) {
    painter->setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(section.adjusted(1, 1, -2, -2));
  }
}

void ListHeaderWidget::mousePressEvent(QMouseEvent* event) {
  // Must come before the base call, which sets m_pressed again through sectionPressed. After a
  // press on an edge it therefore stays -1 and no section looks pressed.
  m_pressed = -1;
  QHeaderView::mousePressEvent(event);  // sectionPressed, unless the press is on an edge (a resize)
}

void ListHeaderWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_pressed >= 0) {
    m_pressed = -1;
    viewport()->update();
  }
  QHeaderView::mouseReleaseEvent(event);  // a press and a release on one section: sectionClicked
}

// ---- ListViewWidget

ListViewWidget::ListViewWidget(IControlOwner& owner, int id, std::uint32_t style, QWidget* parent)
    : QTableView(parent), m_owner(owner), m_id(id), m_style(style), m_header(new ListHeaderWidget(*this)) {
  setHorizontalHeader(m_header);
  m_header->setFont(font());
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Lowered before the row height is set, since the header would otherwise hold rows to the
  // style's own minimum, which may be taller than RowHeight.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(RowHeight());
  setFrameShape(QFrame::NoFrame);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // Tab then leaves the list for the next control instead of stepping through the cells.
  setTabKeyNavigation(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAutoScroll(false);
  setMouseTracking(false);
  setItemDelegate(new ListCellDelegate(*this));
  LookChanged();
}

void ListViewWidget::LookChanged() {
  // The area below the rows: a new row's background (kWindowColor) as the look draws it.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, ToQColor(DrawCell(m_owner.CurrentLook(), kWindowTextColor, kWindowColor, false).bk));
  setPalette(pal);
  viewport()->update();
  m_header->viewport()->update();
}

namespace {

QFont Scaled(QFont font, int percent) {
  // A font set in pixels has no point size (pointSizeF is -1), so its pixel size is scaled
  // instead, rounded to the nearest: 13 pixels at 150 percent give 20. The floor of 1 keeps the
  // size valid.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * percent / 100.0);
  else font.setPixelSize(std::max(1, (font.pixelSize() * percent + 50) / 100));
  return font;
}

}  // namespace

void ListViewWidget::SetTextZoom(int percent) {
  // The fonts of the first call are the base for every later one. Zooms thus do not build on each
  // other, and 100 percent brings back exactly these fonts without rounding.
  if (!m_zoomBase) m_zoomBase = ZoomBase{font(), m_header->font()};
  setFont(percent == 100 ? m_zoomBase->cells : Scaled(m_zoomBase->cells, percent));
  m_header->setFont(percent == 100 ? m_zoomBase->header : Scaled(m_zoomBase->header, percent));
  verticalHeader()->setDefaultSectionSize(RowHeight());
  // The header's size hint has changed with the font; updateGeometries then gives the header its
  // new height and moves the rows to fit.
  m_header->updateGeometry();
  updateGeometries();
  viewport()->update();
}

ListViewWidget::~ListViewWidget() = default;

void ListViewWidget::Attach(const ListCtrlModel* model, ListSortView* shown) {
  for (const QMetaObject::Connection& c : m_connections) disconnect(c);
  m_connections.clear();
  // If either argument is null both members become null, so a check of one covers the other.
  // ShownCopy, for one, tests m_model and then uses m_shown.
  m_model = shown != nullptr ? model : nullptr;
  m_shown = model != nullptr ? shown : nullptr;
  m_selectedKey.clear();
  m_focusColumn = 0;
  m_ownWidths.clear();
  m_dragged.clear();
  setModel(m_shown);
  if (m_shown == nullptr) return;
  // Columns already in the model send no insertion signal, so they are entered here. For a model
  // without columns the last index is -1 and the loop does nothing.
  ColumnsInserted(0, m_model->GetColumnCount() - 1);
  // The list tells of a batch once (redraw holds the rest); the view's own re-sort is a
  // layout change, which carries the selection with its row: the code it held is looked
  // for once the rows are in place, so the selection stays with the code.
  const auto changed = [this] { ContentChanged(); };
  m_connections = {connect(m_shown, &QAbstractItemModel::dataChanged, this, changed),
                   connect(m_shown, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { m_following = true; }),
                   connect(m_shown, &QAbstractItemModel::layoutChanged, this,
                           [this] {
                             // The flag kept selectionChanged from replacing the remembered key
                             // while rows moved. It is lowered first, then ContentChanged looks
                             // for that key in the new order.
                             m_following = false;
                             ContentChanged();
                           }),
                   connect(m_shown, &QAbstractItemModel::rowsInserted, this, changed),
                   connect(m_shown, &QAbstractItemModel::columnsInserted, this,
                           [this](const QModelIndex&, int first, int last) { ColumnsInserted(first, last); }),
                   connect(m_model, &ListCtrlModel::StaleChanged, this, [this] { StaleChanged(); })};
}

void ListViewWidget::ColumnsInserted(int first, int last) {
  if (m_model == nullptr) return;
  // Keeps m_ownWidths and m_dragged at one entry per column, in the model's order: a column
  // inserted at 1 into widths 80 and 60 lands between them. Positions past the end are appended.
  for (int c = std::max(first, 0); c <= last && c < m_model->GetColumnCount(); ++c) {
    m_ownWidths.insert(std::min<qsizetype>(c, m_ownWidths.size()), m_model->Columns()[static_cast<std::size_t>(c)].width);
    m_dragged.insert(std::min<qsizetype>(c, m_dragged.size()), false);
  }
  FitColumns();
}

// A list row is a position in the model, a shown row one in the sorted view; these two methods
// translate between them and give -1 while nothing is attached.
int ListViewWidget::ListRow(int row) const { return m_shown != nullptr ? m_shown->ListRow(row) : -1; }

int ListViewWidget::ShownRow(int listRow) const { return m_shown != nullptr ? m_shown->ShownRow(listRow) : -1; }

ListCtrlModel ListViewWidget::ShownCopy() const {
  if (m_model == nullptr) return ListCtrlModel();
  // The copy is built in shown order, so a row number of the view can be used on it directly, as
  // CreateContextMenu does.
  return ListCtrlModel(*m_model, m_shown->ShownOrder());
}

// Both heights follow the list's current font: a text height of 16 gives a header of 24 and rows
// of 20. SetTextZoom must therefore set the font before the section size.
int ListViewWidget::HeaderHeight() const { return fontMetrics().height() + 8; }
int ListViewWidget::RowHeight() const { return fontMetrics().height() + 4; }

QRect ListViewWidget::CellRect(int row, int col) const {
  if (model() == nullptr) return QRect();
  return visualRect(model()->index(row, col));
}

int ListViewWidget::RowAt(int y) const { return rowAt(y); }

int ListViewWidget::SelectedRow() const {
  // There is no selection model until a model is attached.
  if (selectionModel() == nullptr) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// Takes a shown row. The result is empty without a model or a key column, and an empty key means
// there is nothing to follow when the rows change.
QString ListViewWidget::KeyAt(int row) const {
  return m_model != nullptr && m_keyColumn >= 0 ? m_model->GetItemText(ListRow(row), m_keyColumn) : QString();
}

bool ListViewWidget::ShowsSelection() const { return hasFocus() || (m_style & LVS_SHOWSELALWAYS); }

void ListViewWidget::StaleChanged() {
  const bool stale = m_model != nullptr && m_model->Stale();
  // Assistive technology learns of stale data through the list's description; it is emptied again
  // when the data is no longer stale.
  setAccessibleDescription(stale ? QStringLiteral("数据已过时") : QString());
}

void ListViewWidget::SetSelectedRow(int row) {
  if (model() == nullptr || selectionModel() == nullptr) return;
  // A row outside the list, such as -1, means no selection. The key is dropped as well, so that a
  // later ContentChanged has no old code to look for.
  if (row < 0 || row >= model()->rowCount()) {
    if (SelectedRow() >= 0) selectionModel()->clearSelection();
    m_selectedKey.clear();
    return;
  }
  // Both are compared because the current cell can lie in another row than the selected one; then
  // the call below still has to bring them together.
  if (row == SelectedRow() && currentIndex().row() == row) return;
  selectionModel()->setCurrentIndex(model()->index(row, m_focusColumn),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Runs for each change of the selection, whether made here or from outside. The current cell is
// moved with NoUpdate, which leaves the selection alone and so does not call this method again.
void ListViewWidget::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  const int row = SelectedRow();
  // While rows are being moved, the selected row may already hold another key. Storing that one
  // would lose the key ContentChanged has to find.
  if (!m_following) m_selectedKey = KeyAt(row);
  // A row selected from outside (assistive technology) gets the keyboard's cell too.
  if (row >= 0 && currentIndex().row() != row)
    selectionModel()->setCurrentIndex(model()->index(row, m_focusColumn), QItemSelectionModel::NoUpdate);
}

// Keeps the selection on the same key, not the same row. If "B" was selected in row 1 and new
// content puts "C" there and "B" in row 4, row 4 is selected; if "B" is gone, nothing is.
void ListViewWidget::ContentChanged() {
  if (m_model == nullptr || m_keyColumn < 0) return;
  const int row = SelectedRow();
  if (row < 0 || m_selectedKey.isEmpty() || KeyAt(row) == m_selectedKey) return;
  int found = -1;
  for (int r = 0; r < m_model->GetItemCount() && found < 0; ++r)
    if (KeyAt(r) == m_selectedKey) found = r;
  // Keeps selectionChanged from touching m_selectedKey during the move, which is why the branch
  // that finds nothing clears the key itself.
  m_following = true;
  if (found >= 0) {
    selectionModel()->setCurrentIndex(model()->index(found, m_focusColumn),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    selectionModel()->clearSelection();
    m_selectedKey.clear();
  }
  m_following = false;
}

void ListViewWidget::paintEvent(QPaintEvent* event) {
  ++m_paintCount;
  m_lastPaintRect = event->rect();
  QTableView::paintEvent(event);
}

// The base class is not called, so its own handling of clicks, modifiers and drags does not run.
// Focus is therefore taken by hand, unless the policy forbids it.
void ListViewWidget::mousePressEvent(QMouseEvent* event) {
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  if (m_model == nullptr) return;
  const QPoint at = event->position().toPoint();
  const int row = RowAt(at.y());
  // Full-row select: anywhere across the columns picks the row; any button does.
  if (row >= 0 && columnAt(at.x()) >= 0) {
    // The last two presses are kept with the key that was in the row at that moment, because
    // mouseDoubleClickEvent may need the earlier one after the rows have moved.
    m_previousPress = m_lastPress;
    m_lastPress = Press{row, KeyAt(row), event->timestamp()};
    SetSelectedRow(row);
  }
}

void ListViewWidget::mouseMoveEvent(QMouseEvent*) {}  // no drag selection: one row is picked by a press

int ListViewWidget::PageRows() const {
  // A viewport of 200 pixels with rows of 20 shows 10, so a page moves by 9. The result is at
  // least 1, so the page keys still move in a very low list.
  const int visible = viewport()->height() / RowHeight();
  return std::max(1, visible - 1);  // one row of the old page stays in view
}

void ListViewWidget::SetFocusColumn(int column) {
  if (m_model == nullptr || column < 0 || column >= m_model->GetColumnCount() || column == m_focusColumn) return;
  m_focusColumn = column;
  // The header draws the frame around the focused column, so it has to repaint. Below, NoUpdate
  // moves only the current cell and leaves the row selected.
  m_header->viewport()->update();
  const int row = SelectedRow();
  if (row >= 0) selectionModel()->setCurrentIndex(model()->index(row, m_focusColumn), QItemSelectionModel::NoUpdate);
}

void ListViewWidget::keyPressEvent(QKeyEvent* event) {
  const int rows = m_model != nullptr ? m_model->GetItemCount() : 0;
  // Tested before the modifiers, since a copy shortcut usually holds one and would be passed on to
  // the dialog by the check below. The key is used up even when no hook is set.
  if (event->matches(QKeySequence::Copy)) {
    if (m_copyHook) m_copyHook(SelectedRow());
    return;
  }
  // Arrow keys on the number pad carry the keypad modifier; without masking it they would be
  // ignored.
  const int mods = event->modifiers() & ~Qt::KeypadModifier;
  if (m_model == nullptr || mods != Qt::NoModifier) {
    event->ignore();
    return;
  }
  const int last = rows - 1;
  const int current = SelectedRow();
  int row = current;
  switch (event->key()) {
    // With nothing selected current is -1, and Up, Down and both page keys all lead to row 0.
    case Qt::Key_Up: row = current < 0 ? 0 : current - 1; break;
    case Qt::Key_Down: row = current + 1; break;
    case Qt::Key_PageUp: row = current < 0 ? 0 : current - PageRows(); break;
    case Qt::Key_PageDown: row = current < 0 ? 0 : current + PageRows(); break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = last; break;
    case Qt::Key_Left: SetFocusColumn(NextShownColumn(m_focusColumn, -1)); return;
    case Qt::Key_Right: SetFocusColumn(NextShownColumn(m_focusColumn, 1)); return;
    // The keyboard's way to a header click: the owner gets the same notification for the focused
    // column.
    case Qt::Key_F9: ColumnClicked(m_focusColumn); return;
    default: event->ignore(); return;  // on to the dialog
  }
  // The clamp stops movement at both ends: Up from row 0 gives -1 and stays at 0. An empty list is
  // skipped, since clamp needs an upper bound not below the lower one.
  if (rows > 0) SetSelectedRow(std::clamp(row, 0, last));
}

QMenu* ListViewWidget::CreateContextMenu(int row) {
  // The menu's context shares a copy of the rows as they are now, so an action chosen later can
  // still use what was shown when the menu was opened, whatever has arrived since.
  MenuContext context{std::make_shared<const ListCtrlModel>(ShownCopy()), row};
  // A row beyond the copy's end is treated like no row at all, -1.
  if (context.row >= context.shown->GetItemCount()) context.row = -1;
  auto* menu = new QMenu(this);
  if (m_menuHook) m_menuHook(*menu, context);
  return menu;
}

void ListViewWidget::contextMenuEvent(QContextMenuEvent* event) {
  int row = -1;
  if (event->reason() == QContextMenuEvent::Keyboard) {
    // A menu opened from the keyboard has no row under a pointer, so it acts on the selected one,
    // or on -1 if there is none.
    row = SelectedRow();
  } else {
    row = RowAt(event->pos().y());
    if (row >= 0) SetSelectedRow(row);  // the menu acts on the row it was opened on
  }
  QMenu* menu = CreateContextMenu(row);
  if (menu->isEmpty()) {
    // The list is the menu's parent, so an unused menu would otherwise live as long as the list. A
    // shown one deletes itself on closing, because popup returns while it is still open.
    delete menu;
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void ListViewWidget::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  // The selected row's colours and the header's frame both depend on the focus, so both areas are
  // repainted here and in focusOutEvent.
  viewport()->update();
  m_header->viewport()->update();
}

void ListViewWidget::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
  m_header->viewport()->update();
}

void ListViewWidget::SetSortArrow(int column, bool ascending) {
  // A column that does not exist, such as -1, takes the arrow away.
  if (column < 0 || column >= m_header->count()) {
    m_header->setSortIndicatorShown(false);
    return;
  }
  m_header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  m_header->setSortIndicatorShown(true);
}

void ListViewWidget::ColumnClicked(int column) { Notify(LVN_COLUMNCLICK, -1, column); }

void ListViewWidget::Notify(std::uint32_t code, int row, int column) {
  // The structure lives on the stack for the length of the call, so a handler must copy what it
  // wants to keep. Header clicks carry row -1. The handler's result is not used.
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
  int row = RowAt(at.y());
  if (row < 0) return;
  // The stock the double-click's first press picked, wherever a frame has moved it since (the
  // second press may have come as a press of its own, on what then filled the row).
  const bool pairedPress = m_previousPress.row == row && event->timestamp() >= m_previousPress.timestamp &&
                           event->timestamp() - m_previousPress.timestamp <= static_cast<quint64>(QApplication::doubleClickInterval());
  // Normally the last press is the double-click's first. When the press before it hit the same row
  // within the double-click interval, the second click also came as a press, and the earlier one
  // counts.
  const Press& first = pairedPress ? m_previousPress : m_lastPress;
  QString key = KeyAt(row);
  // If "A" was pressed in row 2 and a frame then moved it to row 5, the double-click goes to "A"
  // in row 5. If "A" has left the list, row stays -1 and the selection is not touched.
  if (first.row == row && !first.key.isEmpty() && key != first.key) {
    key = first.key;
    row = -1;
    for (int r = 0; r < m_model->GetItemCount() && row < 0; ++r)
      if (KeyAt(r) == key) row = r;
  }
  // Set before Notify so that the owner's handler can already read it; it names the stock even
  // when the row sent along is -1.
  m_doubleClickedKey = key;
  if (row >= 0) SetSelectedRow(row);
  Notify(NM_DBLCLK, row, columnAt(at.x()));
}
