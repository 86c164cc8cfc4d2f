// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ControlsAccessible.h"

#include <QAccessible>

#include "platform/qt/Controls.h"

namespace {

// One cell of a list view, or one of its column headers (row -1).
class ListCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  ListCellAccessible(ListViewWidget* view, int row, int column) : m_view(view), m_row(row), m_column(column) {}

  bool isValid() const override {
    const ListCtrlModel* model = Model();
    return model != nullptr && m_column < model->GetColumnCount() && m_row < model->GetItemCount();
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid()) return QString();
    const ListCtrlModel* model = Model();
    return m_row < 0 ? model->Columns()[m_column].caption : model->GetItemText(m_row, m_column);
  }
  void setText(QAccessible::Text, const QString&) override {}  // the feed writes the lists

  QRect rect() const override {
    if (!isValid()) return QRect();
    if (m_row < 0) {
      const QRect section = m_view->Header()->SectionRect(m_column);
      return QRect(m_view->Header()->mapToGlobal(section.topLeft()), section.size());
    }
    const QRect cell = m_view->CellRect(m_row, m_column);
    return QRect(m_view->mapToGlobal(cell.topLeft()), cell.size());
  }
  QAccessible::Role role() const override { return m_row < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.readOnly = true;
    if (m_row >= 0) {
      s.selectable = true;
      s.focusable = true;
      s.selected = m_row == m_view->SelectedRow();
      s.focused = s.selected && m_view->hasFocus() && m_column == m_view->FocusColumn();
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
  }

  bool isSelected() const override { return m_row >= 0 && m_view && m_row == m_view->SelectedRow(); }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    auto* table = Table();
    if (m_row < 0 || table == nullptr) return {};
    return {table->CellInterface(-1, m_column)};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return m_column; }
  int rowIndex() const override { return m_row; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  const ListCtrlModel* Model() const { return m_view ? m_view->Model() : nullptr; }
  ListViewAccessible* Table() const { return static_cast<ListViewAccessible*>(parent()); }

  QPointer<ListViewWidget> m_view;
  const int m_row;
  const int m_column;
};

// A static text: its text is its name; the dialog may add a description (rising or falling).
class StaticAccessible : public QAccessibleWidget {
 public:
  explicit StaticAccessible(StaticControl* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    auto* label = static_cast<StaticControl*>(widget());
    if (t == QAccessible::Name && label->accessibleName().isEmpty()) return label->Text();
    if (t == QAccessible::Description) {
      const QString description = label->Description();
      if (!description.isEmpty()) return description;
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* ControlsFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("ListViewWidget"))
    if (auto* view = qobject_cast<ListViewWidget*>(object)) return new ListViewAccessible(view);
  if (className == QLatin1String("StaticControl"))
    if (auto* label = qobject_cast<StaticControl*>(object)) return new StaticAccessible(label);
  return nullptr;
}

}  // namespace

void InstallControlsAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&ControlsFactory);
    return true;
  }();
  (void)installed;
}

// ---- ListViewAccessible

ListViewAccessible::ListViewAccessible(ListViewWidget* view) : QAccessibleWidget(view, QAccessible::Table) {}

ListViewAccessible::~ListViewAccessible() { DropCells(); }

ListViewWidget* ListViewAccessible::View() const { return static_cast<ListViewWidget*>(widget()); }

void ListViewAccessible::DropCells() {
  for (const auto& [key, id] : m_cells) QAccessible::deleteAccessibleInterface(id);
  m_cells.clear();
}

QAccessibleInterface* ListViewAccessible::CellInterface(int row, int column) const {
  if (row < -1 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
  const auto key = std::make_pair(row, column);
  if (auto it = m_cells.find(key); it != m_cells.end()) return QAccessible::accessibleInterface(it->second);
  auto* cell = new ListCellAccessible(View(), row, column);
  m_cells.emplace(key, QAccessible::registerAccessibleInterface(cell));
  return cell;
}

int ListViewAccessible::columnCount() const {
  const ListCtrlModel* model = View()->Model();
  return model != nullptr ? model->GetColumnCount() : 0;
}

int ListViewAccessible::rowCount() const {
  const ListCtrlModel* model = View()->Model();
  return model != nullptr ? model->GetItemCount() : 0;
}

int ListViewAccessible::childCount() const { return columnCount() * (rowCount() + 1); }

QAccessibleInterface* ListViewAccessible::child(int index) const {
  const int columns = columnCount();
  if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
  return CellInterface(index / columns - 1, index % columns);
}

int ListViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (child == nullptr) return -1;
  for (const auto& [key, id] : m_cells)
    if (QAccessible::accessibleInterface(id) == child) return ListChildIndex(key.first, key.second, columnCount());
  return -1;
}

QAccessibleInterface* ListViewAccessible::childAt(int x, int y) const {
  ListViewWidget* view = View();
  const QPoint at = view->mapFromGlobal(QPoint(x, y));
  if (at.y() < view->HeaderHeight()) return CellInterface(-1, view->Header()->SectionAt(at.x()));
  return CellInterface(view->RowAt(at.y()), view->Header()->SectionAt(at.x()));
}

QAccessibleInterface* ListViewAccessible::focusChild() const {
  ListViewWidget* view = View();
  if (!view->hasFocus() || view->SelectedRow() < 0) return nullptr;
  return CellInterface(view->SelectedRow(), view->FocusColumn());
}

void* ListViewAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* ListViewAccessible::cellAt(int row, int column) const {
  return row >= 0 ? CellInterface(row, column) : nullptr;
}

int ListViewAccessible::selectedCellCount() const { return selectedRowCount() * columnCount(); }

QList<QAccessibleInterface*> ListViewAccessible::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  for (int row : selectedRows())
    for (int c = 0; c < columnCount(); ++c) cells.append(CellInterface(row, c));
  return cells;
}

QString ListViewAccessible::columnDescription(int column) const {
  if (column < 0 || column >= columnCount()) return QString();
  return View()->Model()->Columns()[column].caption;
}

int ListViewAccessible::selectedRowCount() const { return selectedRows().size(); }

QList<int> ListViewAccessible::selectedRows() const {
  const int row = View()->SelectedRow();
  if (row < 0 || row >= rowCount()) return {};
  return {row};
}

bool ListViewAccessible::isRowSelected(int row) const { return row >= 0 && row == View()->SelectedRow(); }

bool ListViewAccessible::selectRow(int row) {
  if (row < 0 || row >= rowCount()) return false;
  View()->SetSelectedRow(row);
  return true;
}

bool ListViewAccessible::unselectRow(int row) {
  if (!isRowSelected(row)) return false;
  View()->SetSelectedRow(-1);
  return true;
}

void ListViewAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
  // Cells are by position and read the model live, so only a reset (rows or columns came
  // and went) needs the cache cleared.
  if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) DropCells();
}
