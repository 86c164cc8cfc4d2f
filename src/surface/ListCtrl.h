// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The list control that every list of the window is: a report view keeping a text and a
// text/background colour per cell, a header caption colour, per-row item data and a sort.
//
// Thread contract: a list control belongs to one thread (the UI thread for the window's
// lists). Workers reach it only through IUiInvoker::Invoke, which runs their code there.
#include <QAbstractTableModel>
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
  // Stale: every cell text is drawn in kStaleTextColor, whatever colour the cell keeps
  // (its own colours come back when it is cleared). Off at first.
  virtual void SetStale(bool stale) = 0;
  virtual bool Stale() const = 0;
};

// The rows and columns of a list, kept in memory: the whole behaviour of a list control
// but its painting, and the list's one Qt model (rows in the order they were written, which
// views sort for themselves). The window's widget shows one of these; tests and vennor-cli
// use it as it is. Same thread contract as IListCtrl: the Qt model functions and signals
// too belong to the list's thread.
//
// Model signals: rows and columns as they come; cell changes (text, colours, the stale
// mark) at once while redraw is on, and held while it is off, to go out as one dataChanged
// over their bounding range when it comes back on; a sort moves the rows as one layout
// change. The model answers DisplayRole, TextAlignmentRole and the colour roles below;
// the window's list adds the roles that need Qt Gui.
class ListCtrlModel : public QAbstractTableModel, public IListCtrl {
  Q_OBJECT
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
  // A cell's colours as COLORREF values (uint): the one it is drawn in (DisplayTextColor)
  // and its background.
  static constexpr int kDisplayTextColorRole = Qt::UserRole + 1;
  static constexpr int kBkColorRole = Qt::UserRole + 2;

  ListCtrlModel() = default;
  // A copy holds the same columns, rows and state as `other` (none of its views): a
  // snapshot. With `rows`, it holds those rows of `other` in that order.
  ListCtrlModel(const ListCtrlModel& other);
  ListCtrlModel(const ListCtrlModel& other, const std::vector<int>& rows);
  ListCtrlModel& operator=(const ListCtrlModel&) = delete;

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
  void SetStale(bool stale) override;
  bool Stale() const override { return m_stale; }

  // The colour the cell's text is drawn in: its own, or kStaleTextColor while the list is
  // stale. Every painting of the list takes its text colour from here.
  COLORREF DisplayTextColor(int row, int col) const;
  COLORREF HeaderTextColor() const { return m_headerColor; }
  const std::vector<Column>& Columns() const { return m_columns; }
  std::uint32_t ExtendedStyle() const { return m_exStyle; }
  bool ScrollBarsHidden() const { return m_scrollBarsHidden; }
  bool RedrawOn() const { return m_redraw; }
  const Cell* CellAt(int row, int col) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The stale mark changed (its cells' text colour goes out as a cell change).
  void StaleChanged();

 protected:
  // Cells [firstRow, lastRow] x [firstCol, lastCol] changed and the views are to hear of
  // it now: one dataChanged. A list whose other roles follow a cell may widen the range.
  virtual void EmitCellsChanged(int firstRow, int firstCol, int lastRow, int lastCol);

 private:
  bool InBounds(int row, int col) const;
  void CellsChanged(int firstRow, int firstCol, int lastRow, int lastCol);
  void Flush();

  std::vector<Column> m_columns;
  std::vector<Row> m_rows;
  COLORREF m_headerColor = kWindowTextColor;
  std::uint32_t m_exStyle = 0;
  bool m_scrollBarsHidden = false;
  bool m_redraw = true;
  bool m_stale = false;
  // Held while redraw is off: the bounding range of the changed cells, and the header.
  int m_dirtyTop = -1, m_dirtyLeft = 0, m_dirtyBottom = -1, m_dirtyRight = -1;
  bool m_headerChanged = false;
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
