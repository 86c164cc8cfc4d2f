// SPDX-License-Identifier: GPL-3.0-or-later
// The trading day's phases in Beijing time, and the holiday file as a trader may write it.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "exchange/BeijingTime.h"
#include "exchange/ExchangeCalendar.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

namespace {

// Milliseconds of a Beijing wall time.
std::int64_t Beijing(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  // The wall time is built in BeijingZone(), so the result does not change when a test switches
  // the process's own zone.
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), BeijingZone()).toMSecsSinceEpoch();
}

// Crosses each row of the day with three process zones and two weekdays, then asks for the same
// clock time on three days without trading. A phase that leaned on local time would differ in at
// least one zone.
TEST(ExchangeCalendarTest, PhasesOfATradingDayInBeijingTimeWhateverTheMachineZone) {
  struct Row {
    int h, mi, s, ms;
    ExchangePhase phase;
  };
  // Phases are given by their first and last millisecond, which pins down which side owns each
  // boundary: 9:14:59.999 is still PreOpen, 9:15:00.000 is already CallAuction. Trading has two
  // spans because the lunch break splits it.
  const Row day[] = {
      {0, 0, 0, 0, ExchangePhase::PreOpen},          {9, 14, 59, 999, ExchangePhase::PreOpen},
      {9, 15, 0, 0, ExchangePhase::CallAuction},     {9, 24, 59, 999, ExchangePhase::CallAuction},
      {9, 25, 0, 0, ExchangePhase::AwaitingOpen},    {9, 29, 59, 999, ExchangePhase::AwaitingOpen},
      {9, 30, 0, 0, ExchangePhase::Trading},         {11, 29, 59, 999, ExchangePhase::Trading},
      {11, 30, 0, 0, ExchangePhase::LunchBreak},     {12, 59, 59, 999, ExchangePhase::LunchBreak},
      {13, 0, 0, 0, ExchangePhase::Trading},         {14, 56, 59, 999, ExchangePhase::Trading},
      {14, 57, 0, 0, ExchangePhase::ClosingAuction}, {14, 59, 59, 999, ExchangePhase::ClosingAuction},
      {15, 0, 0, 0, ExchangePhase::Closed},          {23, 59, 59, 999, ExchangePhase::Closed},
  };
  // The holiday is a Thursday, so only the list can make it a day without trading; further down, a
  // calendar without the list calls the same date a trading day.
  const ExchangeCalendar calendar({QDate(2026, 10, 1)});
  // UTC+8, UTC-5, and UTC+1 with the summer's daylight saving in force on the summer date.
  for (const char* zone : {"CST-8", "EST5", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    // The guard lives for one pass of the loop and is gone before the next zone's guard is made.
    testsupport::ZoneGuard guard(zone);
    // A Wednesday in winter and a Monday in summer. The Monday matters for EST5, where its Beijing
    // morning is still Sunday.
    for (const QDate weekday : {QDate(2026, 12, 23), QDate(2026, 7, 6)}) {
      for (const Row& r : day) {
        // For example, Monday 6 July 9:15 in Beijing is 1:15 UTC, which EST5 shows as Sunday
        // 20:15: both the hour and the weekday would be wrong if read locally.
        const std::int64_t at = Beijing(weekday.year(), weekday.month(), weekday.day(), r.h, r.mi, r.s, r.ms);
        EXPECT_EQ(calendar.PhaseAt(at), r.phase) << zone << " " << weekday.toString(Qt::ISODate).toStdString() << " "
                                                 << r.h << ":" << r.mi << ":" << r.s << "." << r.ms;
        // The same hour of a Saturday, a Sunday and a listed holiday (a Thursday).
        for (const QDate off : {QDate(2026, 12, 26), QDate(2026, 12, 27), QDate(2026, 10, 1)})
          EXPECT_EQ(calendar.PhaseAt(Beijing(off.year(), off.month(), off.day(), r.h, r.mi, r.s, r.ms)),
                    ExchangePhase::NonTradingDay)
              << zone << " " << off.toString(Qt::ISODate).toStdString();
      }
    }
  }
  // Without a holiday file the holiday's date is a trading day.
  EXPECT_EQ(ExchangeCalendar().PhaseAt(Beijing(2026, 10, 1, 10, 0)), ExchangePhase::Trading);
  // An instant before the epoch still finds its Beijing day.
  EXPECT_EQ(ExchangeCalendar().PhaseAt(Beijing(1969, 12, 31, 10, 0)), ExchangePhase::Trading);
}

TEST(ExchangeCalendarTest, QuietIsAWarningOnlyWhileTheMarketTrades) {
  // The two lists together cover the eight phases used in this file, each in exactly one of them.
  // A phase added later needs a place here.
  for (ExchangePhase p : {ExchangePhase::CallAuction, ExchangePhase::Trading, ExchangePhase::ClosingAuction})
    EXPECT_TRUE(QuietFeedIsWarning(p)) << ExchangePhaseName(p).toStdString();
  // AwaitingOpen counts as quiet although it lies between two active phases: from 9:25 to 9:30
  // silence is expected.
  for (ExchangePhase p : {ExchangePhase::PreOpen, ExchangePhase::AwaitingOpen, ExchangePhase::LunchBreak,
                          ExchangePhase::Closed, ExchangePhase::NonTradingDay})
    EXPECT_FALSE(QuietFeedIsWarning(p)) << ExchangePhaseName(p).toStdString();
}

TEST(HolidayFileTest, DatesCommentsAndBadLines) {
  struct Case {
    const char* name;
    QByteArray text;
    std::vector<QDate> dates;
    // Counted from 1, as an editor shows them; blank and comment lines count too.
    std::vector<int> badLines;
  };
  // A repeated date is kept once and is not a bad line. A line must hold one full YYYY-MM-DD date:
  // two dates on a line reject the whole line. The binary case passes its length, since the
  // leading zero byte would otherwise end the string; 20 bytes stop right after "PNG", so that
  // last line has no line end.
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"dates comments blanks crlf",
       "# 2027 Spring Festival\r\n2027-02-08\r\n\r\n  2027-02-09  # Tuesday\n2027-02-09\n",
       {QDate(2027, 2, 8), QDate(2027, 2, 9)}, {}},
      {"no line end at the end", "2027-10-01", {QDate(2027, 10, 1)}, {}},
      {"bad dates named by line",
       "2027-02-30\n2027-2-8\n20270208\n2027-02-08 2027-02-09\nholiday\n2027-05-01\n",
       {QDate(2027, 5, 1)}, {1, 2, 3, 4, 5}},
      {"not text", QByteArray("\x00\xff\xfe\x01\n2027-05-03\n\x89PNG\r\n", 20), {QDate(2027, 5, 3)}, {1, 3}},
      {"full-width digits are not a date", "２０２７-０５-０４\n", {}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HolidayList list = ParseHolidays(c.text);
    // Copied to a vector so that order is compared as well: dates come out ascending and without
    // repeats.
    EXPECT_EQ(std::vector<QDate>(list.dates.begin(), list.dates.end()), c.dates);
    EXPECT_EQ(list.badLines, c.badLines);
  }
}

// Sends the log to a file in a temporary folder, so that the tests can check what loading a
// holiday file reports and how often.
class HolidayLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_log = m_dir.filePath(QStringLiteral("vennor.log"));
    SetLogFile(m_log);
    SetLogToStderr(false);
  }
  // Runs before m_dir is destroyed, so the log has let go of its file by the time the folder is
  // removed. The settings outlive the fixture and must be put back for later tests.
  void TearDown() override {
    SetLogFile(QString());
    SetLogToStderr(true);
  }
  // Replaces the one holiday file and returns its path. The QFile closes on return, so the bytes
  // are flushed before a caller loads them. A failed open is only an EXPECT, because ASSERT cannot
  // be used in a function that returns a value.
  QString Write(const QByteArray& bytes) {
    const QString path = m_dir.filePath(QStringLiteral("holidays.txt"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
  }
  QString Log() const { return QString::fromStdString(testsupport::ReadFile(m_log.toStdString())); }

  QTemporaryDir m_dir;
  QString m_log;
};

TEST_F(HolidayLoadTest, BadLinesAreNamedOnceInTheLogAndTheRestUsed) {
  const QString path = Write("2027-02-08\nnot a date\n2027-02-31\n2027-02-09\n");
  const ExchangeCalendar calendar = ExchangeCalendar::Load(path);
  EXPECT_EQ(calendar.Holidays(), (std::set<QDate>{QDate(2027, 2, 8), QDate(2027, 2, 9)}));
  EXPECT_FALSE(calendar.IsTradingDay(QDate(2027, 2, 8)));
  // A Wednesday right after the listed Monday and Tuesday: the bad lines between them take no
  // other day out.
  EXPECT_TRUE(calendar.IsTradingDay(QDate(2027, 2, 10)));
  const QString log = Log();
  // Both bad lines share one message, hence a count of 1 rather than one entry per line.
  EXPECT_EQ(log.count(QStringLiteral("lines 2, 3 are not YYYY-MM-DD dates")), 1) << log.toStdString();
  // Reading it is a one-off: asking the calendar logs nothing more.
  for (int i = 0; i < 100; ++i) calendar.PhaseAt(Beijing(2027, 2, 8, 10, i % 60));
  // The whole text is compared, so an extra entry of any wording would show.
  EXPECT_EQ(Log(), log);
}

TEST_F(HolidayLoadTest, AHugeOrBinaryFileIsReadOnlyAsFarAsTheBoundAndNamedOnce) {
  // A flood of junk lines after a real date, longer than the bound.
  QByteArray text = "2027-10-01\n";
  while (text.size() <= kHolidayFileLimit + 4096) text += QByteArray("\x01\x02junk\xff\n");
  text += "2027-10-02\n";  // past the bound: not read
  const ExchangeCalendar calendar = ExchangeCalendar::Load(Write(text));
  // The date before the junk survives and the one after it is absent, so the part within the bound
  // is still used.
  EXPECT_EQ(calendar.Holidays(), std::set<QDate>{QDate(2027, 10, 1)});
  const QString log = Log();
  EXPECT_EQ(log.count(QStringLiteral("the rest is not read")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("are not YYYY-MM-DD dates")), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("in all)")));  // the count, not every number
  // Every junk line is a bad line, so listing each number would make the log grow with the file.
  EXPECT_LT(log.size(), 4096);
}

TEST_F(HolidayLoadTest, MissingFileMeansWeekdaysAndAFifoIsRefusedWithoutWaiting) {
  const ExchangeCalendar none = ExchangeCalendar::Load(m_dir.filePath(QStringLiteral("absent.txt")));
  EXPECT_TRUE(none.Holidays().empty());
  EXPECT_FALSE(Log().contains(QStringLiteral("absent.txt")));  // nothing to say

  const QString fifo = m_dir.filePath(QStringLiteral("fifo.txt"));
  // Nothing ever opens the other end, so an ordinary blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  EXPECT_TRUE(ExchangeCalendar::Load(fifo).Holidays().empty());
  // Unlike an absent file, one that exists but is refused is worth a log entry.
  EXPECT_TRUE(Log().contains(QStringLiteral("fifo.txt not read"))) << Log().toStdString();
}

}  // namespace
