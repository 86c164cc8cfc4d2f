// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the snapshot and code-name file targets: CodeNameMap.txt in the scratch folder
// and an independent statement of what the file must hold for a book.
#include <QByteArray>
#include <QtGlobal>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "FuzzCheck.h"
#include "platform/OutsideText.h"
#include "web/QuoteBook.h"

namespace fuzz {

inline QString BookFile() { return QDir(ScratchDir()).filePath(QStringLiteral("CodeNameMap.txt")); }

inline void RemoveBookFile() { QFile::remove(BookFile()); }

inline QByteArray ReadBookFile() {
  QFile f(BookFile());
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void WriteBookFile(const QByteArray& bytes) {
  QFile f(BookFile());
  FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  FUZZ_CHECK(f.write(bytes) == bytes.size());
}

// GBK bytes of `s` when every character survives the round trip.
inline bool EncodeGbk(const QString& s, QByteArray& out) {
  QStringEncoder encode("GBK");
  QStringDecoder decode("GBK");
  FUZZ_CHECK(encode.isValid() && decode.isValid());
  out = encode.encode(s);
  if (encode.hasError()) return false;
  const QString back = decode.decode(out);
  return !decode.hasError() && back == s;
}

// An entry can be saved when a line holds it and GBK can carry it.
inline bool Representable(const QString& code, const QString& name, QByteArray& line) {
  for (const QString* s : {&code, &name}) {
    if (s->contains(QLatin1Char('\r')) || s->contains(QLatin1Char('\n'))) return false;
  }
  QByteArray c, n;
  if (!EncodeGbk(code, c) || !EncodeGbk(name, n)) return false;
  line = c + ',' + n + "\r\n";
  return true;
}

// The entries of `book` that the file keeps, and the exact file bytes for them.
inline QuoteBookCopy SavedPart(const QuoteBookCopy& book, QByteArray* bytes) {
  QuoteBookCopy saved;
  for (const auto& [code, name] : book) {
    QByteArray line;
    if (!Representable(code, name, line)) continue;
    saved.emplace(code, name);
    if (bytes) *bytes += line;
  }
  return saved;
}

// Every entry has a non-empty code and name, neither holding an unsafe character nor a
// separator of the format it came from (`lines`: it came from the file, whose lines end at LF).
inline void CheckEntryShape(const QuoteBookCopy& book, bool lines) {
  for (const auto& [code, name] : book) {
    FUZZ_CHECK(!code.isEmpty() && !name.isEmpty());
    FUZZ_CHECK(!code.contains(QLatin1Char(',')) && !name.contains(QLatin1Char(',')));
    for (const QString* s : {&code, &name})
      for (const QChar c : *s) FUZZ_CHECK(!IsUnsafeCharacter(c.unicode()));
    if (lines) FUZZ_CHECK(!code.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\n')));
    else FUZZ_CHECK(!code.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('"')));
  }
}

// The non-empty runs of `text` between `sep` characters, written out plainly.
inline QStringList Runs(const QString& text, QChar sep) {
  QStringList out;
  qsizetype begin = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      if (i > begin) out.append(text.mid(begin, i - begin));
      begin = i + 1;
    }
  }
  return out;
}

// A store whose snapshot request can never be made (no host): RefreshQuoteBook only loads
// and rewrites.
inline std::unique_ptr<QuoteBook> OfflineStore() {
  return std::make_unique<QuoteBook>(SnapshotConfig{}, ScratchDir());
}

}  // namespace fuzz
