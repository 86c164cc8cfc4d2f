// SPDX-License-Identifier: GPL-3.0-or-later
#include "surface/ListCtrl.h"

#include <algorithm>

// Keeps a list's columns, rows, colours and item data in memory and tells a painting subclass what
// changed. Mutators check their indexes first, then change the model, then call a hook, so a hook
// sees the finished state. Each row holds one cell per column; inserting a column or a row
// preserves this, and the cell accessors rely on it after a single bounds check.
void ListCtrlModel::SetHeaderTextColor(COLORREF color) {
  m_headerColor = color;
  OnHeaderChanged();
}

// An index past the end appends: 9 with two columns becomes 2. Existing rows get a default cell at
// the same place, or their later cells would slide under the wrong caption.
int ListCtrlModel::InsertColumn(int index, const QString& caption, int format, int widthPx) {
  if (index < 0) return -1;
  const int at = std::min(index, GetColumnCount());
  m_columns.insert(m_columns.begin() + at, Column{caption, format, widthPx});
  for (Row& row : m_rows) row.cells.insert(row.cells.begin() + at, Cell{});
  OnStructureChanged();
  return at;
}

bool ListCtrlModel::SetColumnWidth(int col, int widthPx) {
  if (col < 0 || col >= GetColumnCount() || widthPx < 0) return false;
  m_columns[static_cast<std::size_t>(col)].width = widthPx;
  OnStructureChanged();
  return true;
}

// The text goes into column 0; with no columns yet it is dropped, which is why columns come first.
int ListCtrlModel::InsertItem(int row, const QString& text) {
  if (row < 0) return -1;
  const int at = std::min(row, GetItemCount());
  Row r;
  r.cells.resize(m_columns.size());
  if (!r.cells.empty()) r.cells[0].text = text;
  m_rows.insert(m_rows.begin() + at, std::move(r));
  OnStructureChanged();
  return at;
}

bool ListCtrlModel::InBounds(int row, int col) const {
  return row >= 0 && row < GetItemCount() && col >= 0 && col < GetColumnCount();
}

// The pointer aims into the row's storage, so inserting rows or columns or sorting can invalidate
// it.
const ListCtrlModel::Cell* ListCtrlModel::CellAt(int row, int col) const {
  return InBounds(row, col) ? &m_rows[row].cells[col] : nullptr;
}

bool ListCtrlModel::SetItemText(int row, int col, const QString& text) {
  if (!InBounds(row, col)) return false;
  Cell& cell = m_rows[row].cells[col];
  if (cell.text == text) return true;  // nothing to repaint
  cell.text = text;
  OnCellChanged(row, col);
  return true;
}

bool ListCtrlModel::SetItemColors(int row, int col, COLORREF text, COLORREF background) {
  if (!InBounds(row, col)) return false;
  Cell& cell = m_rows[row].cells[col];
  if (cell.textColor == text && cell.bkColor == background) return true;
  cell.textColor = text;
  cell.bkColor = background;
  OnCellChanged(row, col);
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

// Only a real switch calls the hook. The other hooks still fire while redraw is off, so a painting
// subclass has to hold back by itself.
void ListCtrlModel::SetRedraw(bool on) {
  if (m_redraw == on) return;
  m_redraw = on;
  OnRedrawChanged(on);
}

// Item data is not drawn, so no hook is called.
bool ListCtrlModel::SetItemData(int row, std::uint32_t data) {
  if (row < 0 || row >= GetItemCount()) return false;
  m_rows[row].data = data;
  return true;
}

// A result of 0 can mean a row outside the list or a row whose data was not set.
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
  // Ties keep their earlier order. With item data 30, 10, 20 and an ascending compare, order
  // becomes 1, 2, 0.
  MergeSortBy(order, [&](std::size_t a, std::size_t b) {
    return compare(static_cast<std::intptr_t>(m_rows[a].data), static_cast<std::intptr_t>(m_rows[b].data),
                   sortParam);
  });
  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  // Each position occurs once in order, so no row is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(m_rows[i]));
  m_rows.swap(sorted);
  OnStructureChanged();
  return true;
}
