// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list control that every list of the window is: a report view keeping a text and a
// text/background colour per cell, a header caption colour, per-row item data and a sort.
//
// Thread contract: a list control belongs to one thread (the UI thread for the window's
// lists). Workers reach it only through IUiInvoker::Invoke, which runs their code there.
#include <QString>
#include <cstdint>
#include <vector>

#include "surface/Color.h"

// Column formats and extended styles, with the values the window system gives them.
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x00000020;

// Compare function of SortItems: the two rows' item data and the caller's value.
// Negative puts the first row before the second; positive after.
using PFNLVCOMPARE = int (*)(std::intptr_t item1, std::intptr_t item2, std::intptr_t sortParam);

class IListCtrl {
 public:
  virtual ~IListCtrl() = default;

  virtual void SetHeaderTextColor(COLORREF color) = 0;
  // Columns exist before rows. Returns the new column's index, or -1.
  virtual int InsertColumn(int index, const QString& caption, int format, int widthPx) = 0;
  // REQUIRES nothing: a negative row is refused (-1). An index past the end appends.
  // The new row gets one colour record per column: window text on window colour.
  virtual int InsertItem(int row, const QString& text) = 0;
  // Cell operations do nothing outside [0, rows) x [0, columns); they then return false.
  virtual bool SetItemText(int row, int col, const QString& text) = 0;
  virtual bool SetItemColors(int row, int col, COLORREF text, COLORREF background) = 0;
  virtual QString GetItemText(int row, int col) const = 0;
  virtual COLORREF GetItemTextColor(int row, int col) const = 0;
  virtual COLORREF GetItemBkColor(int row, int col) const = 0;
  virtual int GetItemCount() const = 0;
  virtual int GetColumnCount() const = 0;  // the header's item count
  virtual void SetExtendedStyle(std::uint32_t exStyle) = 0;
  virtual void HideScrollBars() = 0;
  // Off: changes are kept but not painted until redraw is switched on again.
  virtual void SetRedraw(bool on) = 0;
  // A row outside the list is ignored.
  virtual bool SetItemData(int row, std::uint32_t data) = 0;
  virtual std::uint32_t GetItemData(int row) const = 0;
  // Reorders the rows (texts, colours and item data move together) by `compare`, which is
  // handed the rows' item data. Safe with any compare function, consistent or not.
  virtual bool SortItems(PFNLVCOMPARE compare, std::intptr_t sortParam) = 0;
};

// The rows and columns of a list, kept in memory: the whole behaviour of a list control
// but its painting. The window's widget paints one of these; tests and vennor-cli use it
// as it is. Same thread contract as IListCtrl.
class ListCtrlModel : public IListCtrl {
 public:
  struct Cell {
    QString text;
    COLORREF textColor = kWindowTextColor;
    COLORREF bkColor = kWindowColor;
  };
  struct Column {
    QString caption;
    int format = LVCFMT_LEFT;
    int width = 0;
  };
  struct Row {
    std::vector<Cell> cells;
    std::uint32_t data = 0;
  };

  void SetHeaderTextColor(COLORREF color) override;
  int InsertColumn(int index, const QString& caption, int format, int widthPx) override;
  int InsertItem(int row, const QString& text) override;
  bool SetItemText(int row, int col, const QString& text) override;
  bool SetItemColors(int row, int col, COLORREF text, COLORREF background) override;
  QString GetItemText(int row, int col) const override;
  COLORREF GetItemTextColor(int row, int col) const override;
  COLORREF GetItemBkColor(int row, int col) const override;
  int GetItemCount() const override { return static_cast<int>(m_rows.size()); }
  int GetColumnCount() const override { return static_cast<int>(m_columns.size()); }
  void SetExtendedStyle(std::uint32_t exStyle) override;
  void HideScrollBars() override { m_scrollBarsHidden = true; }
  void SetRedraw(bool on) override;
  bool SetItemData(int row, std::uint32_t data) override;
  std::uint32_t GetItemData(int row) const override;
  bool SortItems(PFNLVCOMPARE compare, std::intptr_t sortParam) override;

  // A negative width or a column outside [0, column count) is refused (false).
  bool SetColumnWidth(int col, int widthPx);

  COLORREF HeaderTextColor() const { return m_headerColor; }
  const std::vector<Column>& Columns() const { return m_columns; }
  std::uint32_t ExtendedStyle() const { return m_exStyle; }
  bool ScrollBarsHidden() const { return m_scrollBarsHidden; }
  bool RedrawOn() const { return m_redraw; }
  const Cell* CellAt(int row, int col) const;

 protected:
  // Hooks for a widget that paints this model. Called after the change is made.
  virtual void OnCellChanged(int /*row*/, int /*col*/) {}
  virtual void OnStructureChanged() {}  // columns, rows or their order
  virtual void OnHeaderChanged() {}
  virtual void OnRedrawChanged(bool /*on*/) {}

 private:
  bool InBounds(int row, int col) const;

  std::vector<Column> m_columns;
  std::vector<Row> m_rows;
  COLORREF m_headerColor = kWindowTextColor;
  std::uint32_t m_exStyle = 0;
  bool m_scrollBarsHidden = false;
  bool m_redraw = true;
};

// Stable merge sort of `items` by a compare that may be inconsistent (never a strict weak
// ordering): it only ever asks compare(a, b) for two distinct elements and cannot leave the
// range, so it ends after O(n log n) calls with every element kept exactly once.
template <typename T, typename Compare>
void MergeSortBy(std::vector<T>& items, Compare compare) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right only when the left must go after it.
        if (compare(items[i], items[j]) > 0) buffer[k++] = std::move(items[j++]);
        else buffer[k++] = std::move(items[i++]);
      }
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}
