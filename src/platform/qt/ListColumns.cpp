// SPDX-License-Identifier: GPL-3.0-or-later
// A list view's columns as shown: their widths with the list's extra room, their order, the
// hidden ones, and the header's menu for them. The list's own columns never move.
#include <QContextMenuEvent>
#include <QMenu>
#include <QResizeEvent>
#include <algorithm>
#include <utility>

#include "platform/qt/Controls.h"

void ListHeaderWidget::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = m_list.CreateHeaderMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void ListViewWidget::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  FitColumns();
}

void ListViewWidget::FitColumns() {
  if (m_model == nullptr) return;
  const int columns = std::min<int>(m_header->count(), static_cast<int>(m_ownWidths.size()));
  int own = 0, flexible = 0;
  for (int c = 0; c < columns; ++c) {
    if (m_header->isSectionHidden(c)) continue;
    own += m_ownWidths[c];
    if (!m_dragged[c]) flexible += m_ownWidths[c];
  }
  QList<int> widths = m_ownWidths;
  const int extra = viewport()->width() - own;
  if (extra > 0 && flexible > 0) {
    // Shares by width, the rounding's rest to the rightmost: the columns end at the list's edge.
    int given = 0, last = -1;
    for (int v = 0; v < m_header->count(); ++v) {
      const int c = m_header->logicalIndex(v);
      if (c < 0 || c >= columns || m_header->isSectionHidden(c) || m_dragged[c]) continue;
      const int share = static_cast<int>(static_cast<qint64>(extra) * m_ownWidths[c] / flexible);
      widths[c] += share;
      given += share;
      last = c;
    }
    if (last >= 0) widths[last] += extra - given;
  }
  const bool fitting = std::exchange(m_fitting, true);
  for (int c = 0; c < columns; ++c)
    if (!m_header->isSectionHidden(c) && m_header->sectionSize(c) != widths[c]) m_header->resizeSection(c, widths[c]);
  m_fitting = fitting;
}

void ListViewWidget::SectionResized(int column, int newSize) {
  if (m_fitting || column < 0 || column >= m_ownWidths.size() || m_header->isSectionHidden(column)) return;
  m_ownWidths[column] = newSize;
  m_dragged[column] = true;
  FitColumns();
}

QList<int> ListViewWidget::ColumnWidths() const { return m_ownWidths; }

QList<int> ListViewWidget::DraggedWidths() const {
  QList<int> widths;
  for (qsizetype c = 0; c < m_ownWidths.size(); ++c) widths.append(m_dragged[c] ? m_ownWidths[c] : 0);
  return widths;
}

void ListViewWidget::SetColumnWidths(const QList<int>& widths) {
  if (m_model == nullptr) return;
  for (qsizetype c = 0; c < m_ownWidths.size() && c < widths.size(); ++c) {
    if (widths[c] < 0) continue;
    const int given = m_model->Columns()[static_cast<std::size_t>(c)].width;
    m_dragged[c] = widths[c] != 0 && widths[c] != given;
    m_ownWidths[c] = m_dragged[c] ? widths[c] : given;
  }
  FitColumns();
}

QList<int> ListViewWidget::ColumnOrder() const {
  QList<int> order;
  for (int v = 0; v < m_header->count(); ++v) order.append(m_header->logicalIndex(v));
  return order;
}

bool ListViewWidget::SetColumnOrder(const QList<int>& order) {
  const int columns = m_header->count();
  if (order.size() != columns) return false;
  QList<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (int c = 0; c < columns; ++c)
    if (sorted[c] != c) return false;
  for (int v = 0; v < columns; ++v)
    if (const int from = m_header->visualIndex(order[v]); from != v) m_header->moveSection(from, v);
  FitColumns();
  return true;
}

QList<int> ListViewWidget::HiddenColumns() const {
  QList<int> hidden;
  for (int c = 0; c < m_header->count(); ++c)
    if (m_header->isSectionHidden(c)) hidden.append(c);
  return hidden;
}

bool ListViewWidget::SetColumnHidden(int column, bool hidden) {
  if (column < 0 || column >= m_header->count()) return false;
  if (m_header->isSectionHidden(column) == hidden) return true;
  if (hidden && m_header->hiddenSectionCount() + 1 >= m_header->count()) return false;
  m_fitting = true;
  m_header->setSectionHidden(column, hidden);
  if (!hidden && column < m_ownWidths.size()) m_header->resizeSection(column, m_ownWidths[column]);
  m_fitting = false;
  if (hidden && column == m_focusColumn) {
    const int next = NextShownColumn(column, 1);
    SetFocusColumn(next != column ? next : NextShownColumn(column, -1));
  }
  FitColumns();
  m_header->viewport()->update();
  return true;
}

void ListViewWidget::ResetColumns() {
  if (m_model == nullptr) return;
  m_fitting = true;
  for (int c = 0; c < m_header->count(); ++c) m_header->setSectionHidden(c, false);
  m_fitting = false;
  for (int v = 0; v < m_header->count(); ++v)
    if (const int from = m_header->visualIndex(v); from != v) m_header->moveSection(from, v);
  for (qsizetype c = 0; c < m_ownWidths.size(); ++c) {
    m_ownWidths[c] = m_model->Columns()[static_cast<std::size_t>(c)].width;
    m_dragged[c] = false;
  }
  FitColumns();
  m_header->viewport()->update();
}

int ListViewWidget::NextShownColumn(int column, int step) const {
  for (int v = m_header->visualIndex(column) + step; v >= 0 && v < m_header->count(); v += step)
    if (const int c = m_header->logicalIndex(v); !m_header->isSectionHidden(c)) return c;
  return column;
}

QMenu* ListViewWidget::CreateHeaderMenu() {
  auto* menu = new QMenu(this);
  if (m_model != nullptr) {
    // Left to right as shown, each checked while shown; the last one shown cannot go.
    const bool lastShown = m_header->count() - m_header->hiddenSectionCount() <= 1;
    for (int v = 0; v < m_header->count(); ++v) {
      const int c = m_header->logicalIndex(v);
      QAction* action = menu->addAction(m_model->Columns()[static_cast<std::size_t>(c)].caption);
      action->setObjectName(QStringLiteral("column%1Action").arg(c));
      action->setCheckable(true);
      action->setChecked(!m_header->isSectionHidden(c));
      action->setEnabled(!(action->isChecked() && lastShown));
      connect(action, &QAction::toggled, this, [this, c](bool shown) { SetColumnHidden(c, !shown); });
    }
  }
  if (m_headerMenuHook) m_headerMenuHook(*menu);
  return menu;
}
