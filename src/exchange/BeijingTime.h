// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The exchanges' time: Beijing time, UTC+8 whatever the machine's zone (China keeps no
// daylight saving). Every day, phase and time of day the program shows or files by is this
// one. Any thread (pure).
#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <cstdint>

inline constexpr int kBeijingOffsetSeconds = 8 * 3600;

// A zone of a fixed offset: no rules to look up, the same on every machine.
inline QTimeZone BeijingZone() { return QTimeZone(kBeijingOffsetSeconds); }

// The instant `utcMs` (milliseconds since the epoch) as Beijing time.
inline QDateTime BeijingDateTime(std::int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs, BeijingZone());
}

// The exchange's day that `utcMs` falls in.
inline QDate BeijingDate(std::int64_t utcMs) { return BeijingDateTime(utcMs).date(); }

// The first and one past the last millisecond of the Beijing day `day`.
inline std::int64_t BeijingDayStartMs(const QDate& day) {
  return QDateTime(day, QTime(0, 0), BeijingZone()).toMSecsSinceEpoch();
}
inline std::int64_t BeijingDayEndMs(const QDate& day) { return BeijingDayStartMs(day.addDays(1)); }
