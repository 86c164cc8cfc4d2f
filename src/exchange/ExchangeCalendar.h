// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Shanghai and Shenzhen A-share trading day: its phases in Beijing time, and which dates
// trade (weekdays not named in the holiday file, $XDG_CONFIG_HOME/vennor/holidays.txt: one
// YYYY-MM-DD a line, '#' starts a comment).
//
// Thread contract: an ExchangeCalendar is immutable once made; any thread may read it. Load
// may run on any thread.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <set>
#include <vector>

enum class ExchangePhase {
  PreOpen,         // 盘前: before 9:15
  CallAuction,     // 集合竞价: 9:15 to 9:25
  AwaitingOpen,    // 待开盘: 9:25 to 9:30
  Trading,         // 交易中: 9:30 to 11:30 and 13:00 to 14:57
  LunchBreak,      // 午间休市: 11:30 to 13:00
  ClosingAuction,  // 收盘集合竞价: 14:57 to 15:00
  Closed,          // 已收盘: from 15:00
  NonTradingDay,   // 非交易日: Saturdays, Sundays and the holiday file's dates
};

// The phase's name as the strip shows it. Any thread.
QString ExchangePhaseName(ExchangePhase phase);
// True in the phases in which the feed pushes all the time, so that a quiet feed is a fault:
// the two auctions and continuous trading. Any thread.
bool QuietFeedIsWarning(ExchangePhase phase);

// What a holiday file held: the dates, and the lines that were not dates (1-based numbers).
struct HolidayList {
  std::set<QDate> dates;
  std::vector<int> badLines;
  bool truncated = false;  // the file was longer than kHolidayFileLimit; the rest was not read
};
// The most of a holiday file read: decades of holidays take a few KiB.
inline constexpr std::int64_t kHolidayFileLimit = 256 * 1024;
// Parses the text of a holiday file (UTF-8; any bytes). A line is a date, a comment, or
// blank once its comment and surrounding white space are gone; any other is a bad line.
// Any thread (pure).
HolidayList ParseHolidays(const QByteArray& text);

class ExchangeCalendar {
 public:
  // Weekdays only.
  ExchangeCalendar() = default;
  explicit ExchangeCalendar(std::set<QDate> holidays) : m_holidays(std::move(holidays)) {}

  // The holiday file at `path`: a missing file gives weekdays only, silently; a file that
  // cannot be read, is not a regular file, is too long or has bad lines is named in the
  // log once (by line numbers), and whatever dates it has are used.
  static ExchangeCalendar Load(const QString& path);
  // $XDG_CONFIG_HOME/vennor/holidays.txt.
  static QString DefaultPath();

  bool IsTradingDay(const QDate& day) const;
  // The phase at the instant `utcMs` (milliseconds since the epoch), in Beijing time.
  ExchangePhase PhaseAt(std::int64_t utcMs) const;
  const std::set<QDate>& Holidays() const { return m_holidays; }

 private:
  std::set<QDate> m_holidays;
};
