// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/QuoteBookTable.h"

#include "platform/OutsideText.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

namespace {

std::u16string_view Units(QStringView s) {
  return {s.utf16(), static_cast<std::size_t>(s.size())};
}

// The first six units of a code packed big-endian and zero-padded (four in `head`, two in
// `tail`), so that most compares while sorting touch no text: any real code differs from
// another within its first six units. Equal packs are decided by the texts.
struct SortKey {
  std::uint64_t head;
  std::uint32_t tail;
  std::uint32_t index;  // the entry in the batch, which is also its arrival order
};

SortKey MakeKey(std::u16string_view code, std::uint32_t index) {
  auto unit = [&](std::size_t i) -> std::uint64_t { return i < code.size() ? code[i] : 0; };
  return {unit(0) << 48 | unit(1) << 32 | unit(2) << 16 | unit(3), static_cast<std::uint32_t>(unit(4) << 16 | unit(5)),
          index};
}

// Stable sort by pack, least significant byte first (a radix sort): keys come in arrival
// order, so equal packs keep it. A byte that is the same in every key costs no pass; six
// digit codes take six passes.
void SortByPack(std::vector<SortKey>& keys) {
  constexpr int kBytes = 12;  // tail's four, then head's eight
  auto byteOf = [](const SortKey& k, int b) {
    return static_cast<unsigned>(b < 4 ? k.tail >> (8 * b) : k.head >> (8 * (b - 4))) & 0xFF;
  };
  std::vector<std::array<std::uint32_t, 256>> counts(kBytes);
  for (auto& c : counts) c.fill(0);
  for (const SortKey& k : keys)
    for (int b = 0; b < kBytes; ++b) ++counts[b][byteOf(k, b)];
  std::vector<SortKey> other(keys.size());
  for (int b = 0; b < kBytes; ++b) {
    std::array<std::uint32_t, 256>& c = counts[b];
    if (c[byteOf(keys.front(), b)] == keys.size()) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& n : c) at += std::exchange(n, at);
    for (const SortKey& k : keys) other[c[byteOf(k, b)]++] = k;
    keys.swap(other);
  }
}

}  // namespace

void QuoteBookTable::Batch::Add(QStringView code, QStringView name) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (static_cast<std::size_t>(code.size()) > kMax || static_cast<std::size_t>(name.size()) > kMax) return;
  const std::size_t at = m_text.size();
  m_text.resize(at + static_cast<std::size_t>(code.size() + name.size()));
  // Outside text: what could forge a line or reorder a cell becomes U+FFFD here, so every
  // later use (the lists, the clipboard, CSV, the file) gets clean text.
  auto clean = [](char16_t u) { return IsUnsafeCharacter(u) ? char16_t{0xFFFD} : u; };
  const std::u16string_view codeUnits = Units(code), nameUnits = Units(name);
  char16_t* const out = std::transform(codeUnits.begin(), codeUnits.end(), m_text.data() + at, clean);
  std::transform(nameUnits.begin(), nameUnits.end(), out, clean);
  m_items.push_back({at, static_cast<std::uint32_t>(code.size()), static_cast<std::uint32_t>(name.size())});
}

std::optional<QStringView> QuoteBookTable::Find(QStringView code) const {
  const std::u16string_view wanted = Units(code);
  const auto it = std::lower_bound(m_items.begin(), m_items.end(), wanted, [&](const Item& item, std::u16string_view c) {
    return Units(View(m_text, item).code) < c;
  });
  if (it == m_items.end() || Units(View(m_text, *it).code) != wanted) return std::nullopt;
  return View(m_text, *it).name;
}

std::size_t QuoteBookTable::Merge(const Batch& batch) {
  if (batch.m_items.empty()) return 0;
  auto batchCode = [&](std::uint32_t i) { return Units(View(batch.m_text, batch.m_items[i]).code); };

  std::vector<SortKey> keys;
  keys.reserve(batch.m_items.size());
  for (std::size_t i = 0; i < batch.m_items.size(); ++i) keys.push_back(MakeKey(batchCode(static_cast<std::uint32_t>(i)), static_cast<std::uint32_t>(i)));
  // Three-way compare of two keys' codes: the packs, and the texts only when those are equal.
  auto codeOrder = [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.tail != b.tail) return a.tail < b.tail ? -1 : 1;
    return batchCode(a.index).compare(batchCode(b.index));
  };
  SortByPack(keys);
  // Equal packs (codes alike in their first six units) are put in code order by their texts;
  // stable, so the arrival order among equal codes stays.
  for (std::size_t from = 0; from < keys.size();) {
    std::size_t to = from + 1;
    while (to < keys.size() && keys[to].head == keys[from].head && keys[to].tail == keys[from].tail) ++to;
    if (to - from > 1)
      std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.begin() + static_cast<std::ptrdiff_t>(to),
                       [&](const SortKey& a, const SortKey& b) { return batchCode(a.index) < batchCode(b.index); });
    from = to;
  }

  // The batch entries the table lacks, in code order: the first of each code, unless the
  // table holds it. One walk over both.
  std::vector<std::uint32_t> fresh;
  fresh.reserve(keys.size());
  std::size_t freshText = 0;
  std::size_t held = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && codeOrder(keys[k - 1], keys[k]) == 0) continue;  // a later entry with that code
    const std::uint32_t i = keys[k].index;
    if (!m_items.empty()) {
      const std::u16string_view code = batchCode(i);
      while (held < m_items.size() && Units(View(m_text, m_items[held]).code) < code) ++held;
      if (held < m_items.size() && Units(View(m_text, m_items[held]).code) == code) continue;
    }
    fresh.push_back(i);
    freshText += std::size_t{batch.m_items[i].codeLength} + batch.m_items[i].nameLength;
  }
  if (fresh.empty()) return 0;

  // The new texts go at the end of the buffer, and both lists are merged by code. An
  // exception leaves at most unused text behind.
  const std::size_t textAt = m_text.size();
  m_text.resize(textAt + freshText);
  std::vector<Item> added;
  added.reserve(fresh.size());
  char16_t* out = m_text.data() + textAt;
  for (const std::uint32_t i : fresh) {
    const Item& from = batch.m_items[i];
    const std::size_t length = std::size_t{from.codeLength} + from.nameLength;
    std::copy_n(batch.m_text.data() + from.at, length, out);
    added.push_back({static_cast<std::size_t>(out - m_text.data()), from.codeLength, from.nameLength});
    out += length;
  }
  std::vector<Item> items;
  if (m_items.empty()) {
    items = std::move(added);
  } else {
    items.resize(m_items.size() + added.size());
    std::merge(m_items.begin(), m_items.end(), added.begin(), added.end(), items.begin(),
               [&](const Item& a, const Item& b) { return Units(View(m_text, a).code) < Units(View(m_text, b).code); });
  }
  m_items = std::move(items);
  return fresh.size();
}
