// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The quote book's storage: entries in ordinal (code unit) order of their codes, all texts
// in one buffer. A refresh of thousands of names costs a sort and one merge, not a tree node
// and two strings per name. Not locked: QuoteBook guards it with its lock,
// so each operation may be called from any thread that holds that lock.
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QuoteBookTable {
 public:
  struct Entry {
    QStringView code;
    QStringView name;
  };

  // Names gathered for one merge, in the order they came.
  class Batch {
   public:
    // Takes a copy of `code` and `name` with every unsafe character (IsUnsafeCharacter:
    // controls, separators, bidirectional controls) replaced by U+FFFD.
    void Add(QStringView code, QStringView name);
    std::size_t Size() const { return m_items.size(); }

   private:
    friend class QuoteBookTable;
    struct Item {
      std::size_t at;  // code at m_text[at], the name right after it
      std::uint32_t codeLength;
      std::uint32_t nameLength;
    };
    std::u16string m_text;
    std::vector<Item> m_items;
  };

  std::size_t Size() const { return m_items.size(); }
  bool Empty() const { return m_items.empty(); }
  // Entry i in code order; i < Size(). The views last until the next Merge.
  Entry At(std::size_t i) const { return View(m_text, m_items[i]); }
  // The name held for `code`; the view lasts until the next Merge.
  std::optional<QStringView> Find(QStringView code) const;

  // Adds the codes of `batch` the table lacks (insert-if-absent): an entry already held
  // stays, and of two batch entries with one code the first wins. Returns how many were
  // added. On an exception the entries are left as they were.
  std::size_t Merge(const Batch& batch);

 private:
  using Item = Batch::Item;
  static Entry View(const std::u16string& text, const Item& item) {
    const char16_t* code = text.data() + item.at;
    return {QStringView(code, item.codeLength), QStringView(code + item.codeLength, item.nameLength)};
  }

  std::u16string m_text;
  std::vector<Item> m_items;  // in code order
};
