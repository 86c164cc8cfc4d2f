// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OutsideText.h"

namespace {

// Rewrites outside text in three ways that share one shape: the index of the first unsafe UTF-16
// unit is found, -1 returns the text as it came, and otherwise the part before the index is kept
// and the loop starts there. Judging single units is enough, since surrogates lie above U+2069 and
// pass unchanged.
qsizetype FirstUnsafe(const QString& text) {
  const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = 0; i < text.size(); ++i)
    if (IsUnsafeCharacter(s[i])) return i;
  return -1;
}

}  // namespace

QString CleanOutsideText(const QString& text) {
  const qsizetype first = FirstUnsafe(text);
  if (first < 0) return text;
  QString clean = text;
  // data() detaches the copy, so the caller's text keeps its characters.
  char16_t* s = reinterpret_cast<char16_t*>(clean.data());
  for (qsizetype i = first; i < clean.size(); ++i)
    if (IsUnsafeCharacter(s[i])) s[i] = 0xFFFD;
  return clean;
}

QString CleanOutsideNotice(const QString& text) {
  const qsizetype first = FirstUnsafe(text);
  if (first < 0) return text;
  QString clean;
  clean.reserve(text.size() + 8);
  clean.append(QStringView(text).first(first));
  const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = first; i < text.size(); ++i) {
    const char16_t u = s[i];
    if (u == u'\r' || u == u'\n') {
      // Skips the LF of a CR LF pair, which would otherwise give two breaks.
      if (u == u'\r' && i + 1 < text.size() && s[i + 1] == u'\n') ++i;
      clean.append(QLatin1String("\r\n"));
    } else if (u == u'\t') {
      clean.append(QLatin1Char(' '));
    } else {
      clean.append(IsUnsafeCharacter(u) ? QChar(0xFFFD) : QChar(u));
    }
  }
  return clean;
}

QString EscapeUnsafeCharacters(const QString& text) {
  const qsizetype first = FirstUnsafe(text);
  if (first < 0) return text;
  static const char kHex[] = "0123456789abcdef";
  QString out;
  out.reserve(text.size() + 16);
  out.append(QStringView(text).first(first));
  for (qsizetype i = first; i < text.size(); ++i) {
    const char16_t u = static_cast<char16_t>(text.utf16()[i]);
    if (!IsUnsafeCharacter(u)) {
      out.append(QChar(u));
    } else if (u < 0x100) {
      out.append(QLatin1String("\\x")).append(QLatin1Char(kHex[u >> 4])).append(QLatin1Char(kHex[u & 15]));
    } else {
      out.append(QLatin1String("\\u"));
      // Takes the highest digit first: U+202E gives 2, 0, 2, e.
      for (int shift = 12; shift >= 0; shift -= 4) out.append(QLatin1Char(kHex[(u >> shift) & 15]));
    }
  }
  return out;
}
