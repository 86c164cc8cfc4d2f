// SPDX-License-Identifier: GPL-3.0-or-later
#include "lists/RankingSort.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <cmath>

#include "platform/Numbers.h"

namespace {

constexpr int kRankingSortColumns = 13;

// _wcsicmp: units folded to lower case one by one, compared as numbers; a NUL ends a text.
int CompareNoCase(const QString& a, const QString& b) {
  const qsizetype n = std::max(a.size(), b.size());
  for (qsizetype i = 0; i <= n; ++i) {
    const char32_t ca = i < a.size() ? QChar::toLower(char32_t{a[i].unicode()}) : U'\0';
    const char32_t cb = i < b.size() ? QChar::toLower(char32_t{b[i].unicode()}) : U'\0';
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == U'\0') return 0;
  }
  return 0;
}

}  // namespace

int CompareRankingRows(std::intptr_t item1, std::intptr_t item2, std::intptr_t sortParam) {
  const auto* context = reinterpret_cast<const RankingSortContext*>(sortParam);
  if (context == nullptr || context->list == nullptr) return -1;
  // The item data are the rows' positions before the sort, and the list keeps its rows in
  // place until the order is known, so these are the cells as the sort found them.
  const int row1 = static_cast<int>(static_cast<std::uint32_t>(item1));
  const int row2 = static_cast<int>(static_cast<std::uint32_t>(item2));
  const QString t1 = context->list->GetItemText(row1, context->sortColumn);
  const QString t2 = context->list->GetItemText(row2, context->sortColumn);

  if (context->sortColumn == 1 || context->sortColumn == 2) {
    const int c = CompareNoCase(t1, t2);
    if (context->ascending) return c > 0 ? 1 : -1;
    return c < 0 ? 1 : -1;
  }
  const double x1 = WToF(t1);
  const double x2 = WToF(t2);
  // Equal keys give -1 either way, and NaN fails both tests and gives 1.
  if (context->ascending) return x1 <= x2 ? -1 : 1;
  return x1 >= x2 ? -1 : 1;
}

bool RankingTextBefore(int column, const QString& t1, const QString& t2) {
  if (column == 1 || column == 2) return CompareNoCase(t1, t2) < 0;
  const double x1 = WToF(t1);
  const double x2 = WToF(t2);
  if (std::isnan(x1) || std::isnan(x2)) return !std::isnan(x1);
  return x1 < x2;
}

long RankingSort::OnColumnClick(IListCtrl& ranking, int clickedColumn) {
  Click(clickedColumn);
  Sort(ranking);
  return 0;
}

long RankingSort::Click(int clickedColumn) {
  m_sortColumn = clickedColumn;
  m_sortAscending = !m_sortAscending;
  m_sorted = true;
  return 0;
}

void RankingSort::Reapply(IListCtrl& ranking) const {
  if (m_sorted) Sort(ranking);
}

bool RankingSort::SetState(int column, bool ascending, bool sorted) {
  if (column < 0 || column >= kRankingSortColumns) return false;
  m_sortColumn = column;
  m_sortAscending = ascending;
  m_sorted = sorted;
  return true;
}

void RankingSort::Sort(IListCtrl& ranking) const {
  const int n = ranking.GetItemCount();
  for (int r = 0; r < n; ++r) ranking.SetItemData(r, static_cast<std::uint32_t>(r));
  RankingSortContext context;
  context.sortColumn = m_sortColumn;
  context.list = &ranking;
  context.ascending = m_sortAscending;
  ranking.SortItems(CompareRankingRows, reinterpret_cast<std::intptr_t>(&context));
}
