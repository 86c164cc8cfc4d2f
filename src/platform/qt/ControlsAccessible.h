// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What assistive technology (through Qt's accessibility layer, and so AT-SPI) sees of our own
// controls: a list view is a table with column headers and one cell per shown text; a static
// text is named by its text. UI thread only.
#include <QAccessibleWidget>
#include <QPointer>
#include <map>
#include <utility>

#include "platform/qt/AccessibleEvents.h"

class ListViewWidget;
class StaticControl;

// Installs the factory for ListViewWidget and StaticControl once per process. The dialog
// calls it before it makes its controls.
void InstallControlsAccessibility();

// A list view as a table. Children: the column headers first, then the cells row by row,
// as Qt's own item views expose them. Cells read the model at each query, so a cell's name
// is always what the list shows now.
class ListViewAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit ListViewAccessible(ListViewWidget* view);
  ~ListViewAccessible() override;

  QAccessible::Role role() const override { return QAccessible::Table; }
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  int selectedCellCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  QString columnDescription(int column) const override;
  QString rowDescription(int) const override { return QString(); }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override;
  int columnCount() const override;
  int rowCount() const override;
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override;
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override;
  bool selectRow(int row) override;
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override;
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

  // The header cell of `column` (row -1) or a body cell; null outside the list.
  QAccessibleInterface* CellInterface(int row, int column) const;
  ListViewWidget* View() const;

 private:
  void DropCells();
  // Cells by (row, column), row -1 for the header; registered with QAccessible, which owns
  // their ids. Bounded by the cells the list has had.
  mutable std::map<std::pair<int, int>, QAccessible::Id> m_cells;
};
