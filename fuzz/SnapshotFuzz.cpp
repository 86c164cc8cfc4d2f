// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshot answers into the quote book and its file.
//
// Input: answer A, a zero byte, answer B (each decoded as FetchUrlText decodes a body).
// Invariants: the book after A holds exactly the records' codes (up to 10 characters) and
// names (up to 32) that an independent cutting finds, cleaned of unsafe characters, first
// one winning; applying A again changes neither book nor
// file; applying B keeps every entry of A and adds only B's new codes; the file holds, in key
// order, exactly the entries that a line can carry in GBK, and loads back to exactly those.
#include <QString>
#include <cstdint>
#include <cstdio>

#include "BookFuzzSupport.h"
#include "FuzzCheck.h"
#include "platform/OutsideText.h"
#include "web/QuoteBook.h"

namespace {

// What applying `answer` must add to `book`.
void ModelApply(QuoteBookCopy& book, const QString& answer) {
  for (const QString& piece : fuzz::Runs(answer, QLatin1Char('"'))) {
    if (piece.size() < 32) continue;
    const QStringList fields = fuzz::Runs(piece, QLatin1Char(','));
    if (fields.size() < 3 || fields[1].size() > 10 || fields[2].size() > 32) continue;
    book.try_emplace(CleanOutsideText(fields[1]), CleanOutsideText(fields[2]));
  }
}

void CheckFile(const QuoteBookCopy& book) {
  QByteArray expected;
  const QuoteBookCopy saved = fuzz::SavedPart(book, &expected);
  const QByteArray actual = fuzz::ReadBookFile();
  if (actual != expected) {
    std::fprintf(stderr, "file:\n%s\nexpected:\n%s\n", actual.toHex(' ').constData(), expected.toHex(' ').constData());
  }
  FUZZ_CHECK(actual == expected);
  auto reload = fuzz::OfflineStore();
  reload->RefreshQuoteBook(false);
  FUZZ_CHECK(reload->Copy() == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* starts[2];
  std::size_t sizes[2];
  fuzz::SplitAtZero(data, size, 2, starts, sizes);
  const QString a = fuzz::DecodeAnswer(starts[0], sizes[0]);
  const QString b = fuzz::DecodeAnswer(starts[1], sizes[1]);

  fuzz::RemoveBookFile();
  auto store = fuzz::OfflineStore();
  store->ApplySnapshotAnswer(a);
  const QuoteBookCopy afterA = store->Copy();
  QuoteBookCopy model;
  ModelApply(model, a);
  FUZZ_CHECK(afterA == model);
  fuzz::CheckEntryShape(afterA, false);
  CheckFile(afterA);

  const QByteArray fileA = fuzz::ReadBookFile();
  store->ApplySnapshotAnswer(a);
  FUZZ_CHECK(store->Copy() == afterA);
  FUZZ_CHECK(fuzz::ReadBookFile() == fileA);

  store->ApplySnapshotAnswer(b);
  const QuoteBookCopy afterB = store->Copy();
  ModelApply(model, b);
  FUZZ_CHECK(afterB == model);
  for (const auto& [code, name] : afterA) {
    auto it = afterB.find(code);
    FUZZ_CHECK(it != afterB.end() && it->second == name);
  }
  fuzz::CheckEntryShape(afterB, false);
  CheckFile(afterB);
  return 0;
}
