// SPDX-License-Identifier: GPL-3.0-or-later
#include "exchange/ExchangeCalendar.h"

#include <QRegularExpression>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "exchange/BeijingTime.h"
#include "platform/Log.h"
#include "platform/RegularFile.h"
#include "platform/XdgDirs.h"

// Tells which phase of the exchange's day an instant falls in, and which dates trade at all. Load
// reads the holiday file's bytes, ParseHolidays turns them into dates and bad line numbers, and
// the dates become the calendar's only state. PhaseAt then shifts the instant to Beijing time,
// asks IsTradingDay about the date, and compares the minute of the day with the session limits.
// The phase it returns is what the naming and quiet-feed functions take.
QString ExchangePhaseName(ExchangePhase phase) {
  switch (phase) {
    case ExchangePhase::PreOpen: return QStringLiteral("盘前");
    case ExchangePhase::CallAuction: return QStringLiteral("集合竞价");
    case ExchangePhase::AwaitingOpen: return QStringLiteral("待开盘");
    case ExchangePhase::Trading: return QStringLiteral("交易中");
    case ExchangePhase::LunchBreak: return QStringLiteral("午间休市");
    case ExchangePhase::ClosingAuction: return QStringLiteral("收盘集合竞价");
    case ExchangePhase::Closed: return QStringLiteral("已收盘");
    case ExchangePhase::NonTradingDay: return QStringLiteral("非交易日");
  }
  // Reached only by a value outside the enumerators, which gives a null string.
  return {};
}

// Silence at 9:27 (AwaitingOpen) or at 12:00 (LunchBreak) gives false, though both lie between
// phases that give true.
bool QuietFeedIsWarning(ExchangePhase phase) {
  return phase == ExchangePhase::CallAuction || phase == ExchangePhase::Trading ||
         phase == ExchangePhase::ClosingAuction;
}

// Repeated dates collapse in the set, and bad line numbers come out in ascending order.
HolidayList ParseHolidays(const QByteArray& text) {
  HolidayList out;
  static const QRegularExpression kDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  int number = 0;
  // split keeps empty parts, so blank lines are counted too and the numbers match those of a text
  // editor.
  for (QByteArray line : text.split('\n')) {
    ++number;
    // Cut before trimming, so the space left in front of a trailing comment goes as well, as does
    // the carriage return of a CRLF line.
    if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
    const QString s = QString::fromUtf8(line).trimmed();
    if (s.isEmpty()) continue;
    // The pattern checks the shape and fromString the calendar: 2025-2-3 fails the first,
    // 2025-02-30 the second, and both end up as bad lines.
    const QDate day = kDate.match(s).hasMatch() ? QDate::fromString(s, QStringLiteral("yyyy-MM-dd")) : QDate();
    if (day.isValid()) out.dates.insert(day);
    else out.badLines.push_back(number);
  }
  return out;
}

namespace {

// "3, 7, 9" of the first few numbers, "… (N in all)" beyond them.
QString LineNumbers(const std::vector<int>& lines) {
  constexpr std::size_t kNamed = 10;
  QStringList named;
  for (std::size_t i = 0; i < lines.size() && i < kNamed; ++i) named << QString::number(lines[i]);
  QString text = named.join(QStringLiteral(", "));
  // Ten numbers are listed in full; with twelve, ten are followed by ", ... (12 in all)".
  if (lines.size() > kNamed) text += QStringLiteral(", ... (%1 in all)").arg(lines.size());
  return text;
}

}  // namespace

ExchangeCalendar ExchangeCalendar::Load(const QString& path) {
  const RegularFile file = OpenRegularFile(path, O_RDONLY);
  if (!file.Ok()) {
    if (file.error != ENOENT)
      LogWarning(lcApp(), QStringLiteral("holiday file %1 not read: %2; trading days are weekdays only").arg(path, file.problem));
    return {};
  }
  // Only the head of an outsized file: its dates still count.
  QByteArray text(static_cast<qsizetype>(kHolidayFileLimit), '\0');
  qsizetype got = 0;
  bool failed = false;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full, the file
  // ends or a read fails. An interrupted read is tried again.
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd.Get(), text.data() + got, static_cast<size_t>(text.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += n;
  }
  // Drops the unused zero bytes of the buffer, which would otherwise be parsed as part of the last
  // line.
  text.truncate(got);
  char more = 0;
  // A full buffer alone doesn't show that the file is longer, so one more byte is tried: a file of
  // exactly the limit isn't truncated.
  const bool truncated = !failed && got == kHolidayFileLimit && ::read(file.fd.Get(), &more, 1) == 1;
  if (truncated) text.truncate(text.lastIndexOf('\n') + 1);  // no half line at the cut
  HolidayList list = ParseHolidays(text);
  if (failed)
    LogWarning(lcApp(), QStringLiteral("holiday file %1: a read failed; only what came before it is used").arg(path));
  if (truncated)
    LogWarning(lcApp(), QStringLiteral("holiday file %1 is longer than %2 KiB; the rest is not read")
                            .arg(path).arg(kHolidayFileLimit / 1024));
  if (!list.badLines.empty())
    LogWarning(lcApp(), QStringLiteral("holiday file %1: lines %2 are not YYYY-MM-DD dates and are left out")
                            .arg(path, LineNumbers(list.badLines)));
  LogInfo(lcApp(), QStringLiteral("holiday file %1: %2 dates").arg(path).arg(list.dates.size()));
  return ExchangeCalendar(std::move(list.dates));
}

QString ExchangeCalendar::DefaultPath() {
  return XdgBaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/vennor/holidays.txt");
}

bool ExchangeCalendar::IsTradingDay(const QDate& day) const {
  // dayOfWeek counts from Monday as 1, so 6 and 7 are the weekend.
  return day.dayOfWeek() <= 5 && !m_holidays.contains(day);
}

ExchangePhase ExchangeCalendar::PhaseAt(std::int64_t utcMs) const {
  // Day and minute by plain arithmetic on the fixed offset: no zone rules, no machine zone.
  const std::int64_t local = utcMs + std::int64_t{kBeijingOffsetSeconds} * 1000;
  constexpr std::int64_t kDayMs = 86'400'000;
  std::int64_t days = local / kDayMs;
  std::int64_t msOfDay = local % kDayMs;
  // Division rounds toward zero, so an instant before 1970 leaves a negative remainder. A local
  // time of -1 ms becomes day -1 at 86,399,999 ms, the last millisecond of 1969-12-31.
  if (msOfDay < 0) msOfDay += kDayMs, --days;
  const QDate day = QDate(1970, 1, 1).addDays(days);
  // Tested before the clock, so a Saturday at 10:00 is NonTradingDay and not Trading.
  if (!IsTradingDay(day)) return ExchangePhase::NonTradingDay;
  const int minute = static_cast<int>(msOfDay / 60'000);
  constexpr auto At = [](int h, int m) { return h * 60 + m; };
  // The limits must stay in ascending order, since each test relies on the earlier ones having
  // failed. Each limit belongs to the later phase: 9:14:59 is minute 554 and PreOpen, 9:15:00 is
  // 555 and CallAuction.
  if (minute < At(9, 15)) return ExchangePhase::PreOpen;
  if (minute < At(9, 25)) return ExchangePhase::CallAuction;
  if (minute < At(9, 30)) return ExchangePhase::AwaitingOpen;
  if (minute < At(11, 30)) return ExchangePhase::Trading;
  if (minute < At(13, 0)) return ExchangePhase::LunchBreak;
  if (minute < At(14, 57)) return ExchangePhase::Trading;
  if (minute < At(15, 0)) return ExchangePhase::ClosingAuction;
  return ExchangePhase::Closed;
}
