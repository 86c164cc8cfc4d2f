// SPDX-License-Identifier: GPL-3.0-or-later
#include "surface/ListCtrl.h"

#include <algorithm>

namespace {

// Holds a list's columns, rows, colours and per-row data, and serves them to Qt views as a table
// model. Setters change the stored cells and report through CellsChanged, which signals the views
// at once or, while redraw is off, widens one held rectangle that Flush sends when redraw comes
// back on. Inserts are announced at once even then, and they and SortItems adjust the held
// rectangle so that it still covers the changed cells. Each row has one cell per column, which the
// bounds checks rely on.
Qt::Alignment ColumnAlignment(int format) {
  return ((format & LVCFMT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace

// The Qt base starts fresh because a QObject cannot be copied, so views and connections stay with
// the other model. The held repaint range and header flag are not taken over either.
ListCtrlModel::ListCtrlModel(const ListCtrlModel& other)
    : QAbstractTableModel(),
      IListCtrl(),
      m_columns(other.m_columns),
      m_rows(other.m_rows),
      m_headerColor(other.m_headerColor),
      m_exStyle(other.m_exStyle),
      m_scrollBarsHidden(other.m_scrollBarsHidden),
      m_redraw(other.m_redraw),
      m_stale(other.m_stale) {}

// Takes the rows in the order asked for: {4, 0, 9} from a five-row list gives rows 4 and 0, with 9
// skipped. A position given twice gives its row twice.
ListCtrlModel::ListCtrlModel(const ListCtrlModel& other, const std::vector<int>& rows)
    : QAbstractTableModel(),
      IListCtrl(),
      m_columns(other.m_columns),
      m_headerColor(other.m_headerColor),
      m_exStyle(other.m_exStyle),
      m_scrollBarsHidden(other.m_scrollBarsHidden),
      m_redraw(other.m_redraw),
      m_stale(other.m_stale) {
  m_rows.reserve(rows.size());
  for (int r : rows)
    if (r >= 0 && r < other.GetItemCount()) m_rows.push_back(other.m_rows[static_cast<std::size_t>(r)]);
}

void ListCtrlModel::SetHeaderTextColor(COLORREF color) {
  m_headerColor = color;
  // While redraw is off only a flag is kept, so several colour changes end in one header signal.
  if (!m_redraw) m_headerChanged = true;
  else if (GetColumnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, GetColumnCount() - 1);
}

int ListCtrlModel::InsertColumn(int index, const QString& caption, int format, int widthPx) {
  if (index < 0) return -1;
  // An index past the end appends, so the returned position can be smaller than the one asked for.
  const int at = std::min(index, GetColumnCount());
  // Views hear of rows and columns as they come, redraw or not: they count them.
  beginInsertColumns(QModelIndex(), at, at);
  m_columns.insert(m_columns.begin() + at, Column{caption, format, widthPx});
  // InBounds checks a column against the column count alone, so a row left one cell short would be
  // read past its end.
  for (Row& row : m_rows) row.cells.insert(row.cells.begin() + at, Cell{});
  // Held columns 2 to 4 become 2 to 5 whether the new column lands at 1 or at 3. The left edge
  // stays, so the range may be one column too wide but misses no changed cell.
  if (m_dirtyTop >= 0 && m_dirtyRight >= at) ++m_dirtyRight;
  endInsertColumns();
  return at;
}

int ListCtrlModel::InsertItem(int row, const QString& text) {
  if (row < 0) return -1;
  const int at = std::min(row, GetItemCount());
  Row r;
  r.cells.resize(m_columns.size());
  // With no columns yet there is no cell to hold the text, and it is dropped; columns added later
  // give this row empty cells.
  if (!r.cells.empty()) r.cells[0].text = text;
  beginInsertRows(QModelIndex(), at, at);
  m_rows.insert(m_rows.begin() + at, std::move(r));
  // As with columns, the bottom edge moves down for a row inserted at or above it and the top
  // stays.
  if (m_dirtyTop >= 0 && m_dirtyBottom >= at) ++m_dirtyBottom;
  endInsertRows();
  return at;
}

bool ListCtrlModel::InBounds(int row, int col) const {
  return row >= 0 && row < GetItemCount() && col >= 0 && col < GetColumnCount();
}

const ListCtrlModel::Cell* ListCtrlModel::CellAt(int row, int col) const {
  return InBounds(row, col) ? &m_rows[row].cells[col] : nullptr;
}

bool ListCtrlModel::SetItemText(int row, int col, const QString& text) {
  if (!InBounds(row, col)) return false;
  Cell& cell = m_rows[row].cells[col];
  if (cell.text == text) return true;  // nothing to repaint
  cell.text = text;
  CellsChanged(row, col, row, col);
  return true;
}

bool ListCtrlModel::SetItemColors(int row, int col, COLORREF text, COLORREF background) {
  if (!InBounds(row, col)) return false;
  Cell& cell = m_rows[row].cells[col];
  if (cell.textColor == text && cell.bkColor == background) return true;
  cell.textColor = text;
  cell.bkColor = background;
  CellsChanged(row, col, row, col);
  return true;
}

QString ListCtrlModel::GetItemText(int row, int col) const {
  const Cell* c = CellAt(row, col);
  return c ? c->text : QString();
}

COLORREF ListCtrlModel::GetItemTextColor(int row, int col) const {
  const Cell* c = CellAt(row, col);
  return c ? c->textColor : kWindowTextColor;
}

COLORREF ListCtrlModel::GetItemBkColor(int row, int col) const {
  const Cell* c = CellAt(row, col);
  return c ? c->bkColor : kWindowColor;
}

void ListCtrlModel::SetExtendedStyle(std::uint32_t exStyle) { m_exStyle = exStyle; }

// Staleness only overrides the colour shown. The stored colour is kept, so clearing the flag
// brings it back.
COLORREF ListCtrlModel::DisplayTextColor(int row, int col) const {
  return m_stale ? kStaleTextColor : GetItemTextColor(row, col);
}

void ListCtrlModel::SetStale(bool stale) {
  if (m_stale == stale) return;
  m_stale = stale;
  emit StaleChanged();
  // StaleChanged goes out even with redraw off, while the cells follow the redraw state. The size
  // test keeps an empty list from storing a range that ends at -1.
  if (GetItemCount() > 0 && GetColumnCount() > 0) CellsChanged(0, 0, GetItemCount() - 1, GetColumnCount() - 1);
}

// A switch, not a counter: after two calls with false, one call with true resumes drawing.
void ListCtrlModel::SetRedraw(bool on) {
  if (m_redraw == on) return;
  m_redraw = on;
  if (on) Flush();
}

void ListCtrlModel::CellsChanged(int firstRow, int firstCol, int lastRow, int lastCol) {
  if (m_redraw) {
    EmitCellsChanged(firstRow, firstCol, lastRow, lastCol);
    return;
  }
  if (m_dirtyTop < 0) {
    m_dirtyTop = firstRow;
    m_dirtyLeft = firstCol;
    m_dirtyBottom = lastRow;
    m_dirtyRight = lastCol;
    return;
  }
  // One bounding rectangle is kept, not a list of cells: changes at row 1, column 2 and row 4,
  // column 0 give rows 1 to 4, columns 0 to 2, including cells that did not change.
  m_dirtyTop = std::min(m_dirtyTop, firstRow);
  m_dirtyBottom = std::max(m_dirtyBottom, lastRow);
  m_dirtyLeft = std::min(m_dirtyLeft, firstCol);
  m_dirtyRight = std::max(m_dirtyRight, lastCol);
}

void ListCtrlModel::Flush() {
  if (m_headerChanged && GetColumnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, GetColumnCount() - 1);
  m_headerChanged = false;
  // The range is copied and reset before the signal, so a slot that turns redraw off and changes
  // cells starts a new range that is not wiped on return.
  const int top = m_dirtyTop, left = m_dirtyLeft, bottom = m_dirtyBottom, right = m_dirtyRight;
  m_dirtyTop = m_dirtyBottom = m_dirtyRight = -1;
  m_dirtyLeft = 0;
  if (top >= 0) EmitCellsChanged(top, left, bottom, right);
}

void ListCtrlModel::EmitCellsChanged(int firstRow, int firstCol, int lastRow, int lastCol) {
  if (firstRow > lastRow || firstCol > lastCol) return;
  emit dataChanged(index(firstRow, firstCol), index(lastRow, lastCol));
}

// A table's cells have no children, so any valid parent has no rows.
int ListCtrlModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : GetItemCount(); }

int ListCtrlModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : GetColumnCount(); }

QVariant ListCtrlModel::data(const QModelIndex& index, int role) const {
  const Cell* cell = CellAt(index.row(), index.column());
  // An invalid index has row and column -1, which CellAt turns into null.
  if (cell == nullptr) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return cell->text;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(ColumnAlignment(m_columns[static_cast<std::size_t>(index.column())].format));
    case kDisplayTextColorRole: return QVariant::fromValue(DisplayTextColor(index.row(), index.column()));
    case kBkColorRole: return QVariant::fromValue(cell->bkColor);
    default: return QVariant();
  }
}

QVariant ListCtrlModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= GetColumnCount()) {
    // The vertical header numbers rows from 1; the section is not checked against the row count.
    return orientation == Qt::Vertical && role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  }
  const Column& column = m_columns[static_cast<std::size_t>(section)];
  switch (role) {
    case Qt::DisplayRole: return column.caption;
    case Qt::TextAlignmentRole: return QVariant::fromValue(ColumnAlignment(column.format));
    default: return QVariant();
  }
}

Qt::ItemFlags ListCtrlModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

bool ListCtrlModel::SetItemData(int row, std::uint32_t data) {
  if (row < 0 || row >= GetItemCount()) return false;
  // No signal is sent, since data() offers no role for this value; it serves callers and
  // SortItems.
  m_rows[row].data = data;
  return true;
}

std::uint32_t ListCtrlModel::GetItemData(int row) const {
  if (row < 0 || row >= GetItemCount()) return 0;
  return m_rows[row].data;
}

bool ListCtrlModel::SortItems(PFNLVCOMPARE compare, std::intptr_t sortParam) {
  if (compare == nullptr) return false;
  // Sort positions, not the rows: the compare may read cells by their pre-sort position,
  // so the rows stay where they are until the order is known.
  std::vector<std::size_t> order(m_rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The compare gets the two rows' item data, not their positions, so rows must carry
  // distinguishing data before a sort.
  MergeSortBy(order, [&](std::size_t a, std::size_t b) {
    return compare(static_cast<std::intptr_t>(m_rows[a].data), static_cast<std::intptr_t>(m_rows[b].data),
                   sortParam);
  });
  // Rows only move: the horizontal header (column widths, a drag in progress) is left alone,
  // and every view's held places (selection, a reader's cell) go with their rows.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> newRowOf(order.size());
  // Turns "which old row comes here" into "where did this old row go": order {2, 0, 1} gives
  // newRowOf {1, 2, 0}, so old row 2 is now row 0.
  for (std::size_t to = 0; to < order.size(); ++to) newRowOf[order[to]] = static_cast<int>(to);
  // Read after layoutAboutToBeChanged, because views may create persistent indexes in answer to
  // that signal.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  // Both lists must match entry for entry, so an invalid index gets an invalid partner instead of
  // being skipped.
  for (const QModelIndex& i : before)
    after.append(i.isValid() ? index(newRowOf[static_cast<std::size_t>(i.row())], i.column()) : QModelIndex());
  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  // This empties the cells of m_rows, so no compare may run from here until the swap.
  for (std::size_t i : order) sorted.push_back(std::move(m_rows[i]));
  m_rows.swap(sorted);
  changePersistentIndexList(before, after);
  if (m_dirtyTop >= 0) {  // held cells moved with their rows
    // The changed rows may now be anywhere, so the range grows to all rows. Columns do not move,
    // so left and right still hold.
    m_dirtyTop = 0;
    m_dirtyBottom = GetItemCount() - 1;
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  return true;
}
