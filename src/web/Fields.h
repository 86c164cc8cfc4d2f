// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers for building request texts and cutting answers into fields.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <cstring>
#include <stop_token>

#include "platform/Clock.h"

// The local wall-clock time as milliseconds: the local date and time fields of one reading
// of `clock`, taken as standard time (mktime with tm_isdst = 0), times 1000, plus the
// reading's milliseconds. Equal to Unix milliseconds where no daylight saving applies, an
// hour ahead while it does. It serves only to make request texts unique. Any thread.
std::int64_t NowMillis(Clock& clock);

// The non-empty runs of `text` between characters of `separators`, in order. Empty runs
// (two separators in a row, a separator at either end) yield nothing. Once `stop` is
// requested the cut ends early with the fields so far, so a caller that passes a token
// must look at it before using the result. Any thread.
QStringList SplitFields(const QString& text, const QString& separators, std::stop_token stop = {});

// The position of the first `unit` in `text` at or after `from`, or -1. A search of the
// bytes for the unit's low byte (memchr, far faster over a long text than a loop over the
// units or one more call per search); a hit that is not that unit (the other byte of a
// unit, or another unit with that byte) is passed over. Meant for units whose low byte is
// rare in text, as the separators are. Any thread.
inline qsizetype FindUnit(QStringView text, qsizetype from, char16_t unit) {
  const char* const bytes = reinterpret_cast<const char*>(text.utf16());
  const char* const end = bytes + 2 * text.size();
  for (const char* p = bytes + 2 * from; p < end;) {
    const auto* hit = static_cast<const char*>(std::memchr(p, unit & 0xFF, static_cast<std::size_t>(end - p)));
    if (!hit) break;
    const qsizetype at = (hit - bytes) / 2;
    if (text[at] == unit) return at;
    p = hit + 1;
  }
  return -1;
}

// The same fields as SplitFields, handed to `take` one by one as views into `text` (no
// copies); `take` returns false to end the cut there. Ends early, as SplitFields does, once
// `stop` is requested. Any thread.
template <typename Take>
void ForEachField(QStringView text, QStringView separators, Take&& take, std::stop_token stop = {}) {
  const char16_t* const s = text.utf16();
  const qsizetype n = text.size();
  qsizetype i = 0;
  if (separators.size() == 1) {  // every caller's case: a vectorised search for the field's end
    const char16_t one = separators.front().unicode();
    while (i < n) {
      if (stop.stop_requested()) break;
      while (i < n && s[i] == one) ++i;
      if (i == n) break;
      qsizetype end = FindUnit(text, i, one);
      if (end < 0) end = n;
      if (!take(text.sliced(i, end - i))) break;
      i = end;
    }
    return;
  }
  while (i < n) {
    if (stop.stop_requested()) break;
    while (i < n && separators.contains(QChar(s[i]))) ++i;
    if (i == n) break;
    const qsizetype start = i;
    while (i < n && !separators.contains(QChar(s[i]))) ++i;
    if (!take(text.sliced(start, i - start))) break;
  }
}
