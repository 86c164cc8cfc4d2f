// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as CodeNameMap.txt.
//
// Invariants: the load never crashes; it gives exactly what an independent reading of the
// lines gives (LF ends a line, one CR before it is dropped, GBK, fields cut at commas, unsafe
// characters replaced, first code wins, a line over the line bound skipped; nothing from a
// file over the size bound); every entry has a non-empty code and name without a comma or
// LF; the rewrite holds exactly the entries a line can carry in GBK, in key order, each
// ending CR LF, or leaves a file past the size bound as it was; and loading and rewriting
// that file again is a fixed point.
#include <QByteArray>
#include <QStringDecoder>
#include <cstdint>

#include "BookFuzzSupport.h"
#include "FuzzCheck.h"
#include "platform/OutsideText.h"
#include "web/QuoteBook.h"

namespace {

// `overBounds`: the file is past the size bound, so nothing of it is read.
QuoteBookCopy ModelLoad(const QByteArray& bytes, bool& overBounds) {
  QuoteBookCopy book;
  overBounds = bytes.size() > kMaxCodeNameFileBytes;
  if (overBounds) return book;
  qsizetype begin = 0;
  while (begin < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', begin);
    const qsizetype next = end < 0 ? bytes.size() : end + 1;
    if (end < 0) end = bytes.size();
    QByteArray line = bytes.mid(begin, end - begin);
    if (line.endsWith('\r')) line.chop(1);
    begin = next;
    if (line.size() > kMaxCodeNameLineBytes) continue;  // that line alone is skipped
    QStringDecoder decode("GBK");
    const QStringList fields = fuzz::Runs(decode.decode(line), QLatin1Char(','));
    if (fields.size() >= 2) book.try_emplace(CleanOutsideText(fields[0]), CleanOutsideText(fields[1]));
  }
  return book;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  fuzz::WriteBookFile(input);

  // Load, then (no host, so no request) rewrite.
  auto first = fuzz::OfflineStore();
  first->RefreshQuoteBook(true);
  const QuoteBookCopy loaded = first->Copy();
  bool overBounds = false;
  FUZZ_CHECK(loaded == ModelLoad(input, overBounds));
  fuzz::CheckEntryShape(loaded, true);

  QByteArray expected;
  const QuoteBookCopy saved = fuzz::SavedPart(loaded, &expected);
  const QByteArray rewritten = fuzz::ReadBookFile();
  // A file past the size bound is left as it is: the offline rewrite has no names for it.
  FUZZ_CHECK(rewritten == (overBounds ? input : expected));

  auto second = fuzz::OfflineStore();
  second->RefreshQuoteBook(true);
  FUZZ_CHECK(second->Copy() == saved);
  FUZZ_CHECK(fuzz::ReadBookFile() == rewritten);
  return 0;
}
