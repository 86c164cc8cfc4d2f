// SPDX-License-Identifier: GPL-3.0-or-later
// SplitFields and NowMillis.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "support/FakeClock.h"
#include "support/TestSupport.h"
#include "web/Fields.h"

namespace {

struct SplitCase {
  const char* name;
  QString text;
  QString separators;
  QStringList expected;
};

TEST(SplitFieldsTest, KeepsOnlyNonEmptyFieldsInOrder) {
  const SplitCase cases[] = {
      {"empty_between", QStringLiteral("a,,b"), QStringLiteral(","), {QStringLiteral("a"), QStringLiteral("b")}},
      {"at_both_ends", QStringLiteral(",a,"), QStringLiteral(","), {QStringLiteral("a")}},
      {"empty_text", QString(), QStringLiteral(","), {}},
      {"only_commas", QStringLiteral(",,,,"), QStringLiteral(","), {}},
      {"no_separator", QStringLiteral("abc"), QStringLiteral(","), {QStringLiteral("abc")}},
      {"quoted_script", QStringLiteral("var q={rank:[\"ab\",\"cd\"],pages:1}"), QStringLiteral("\""),
       {QStringLiteral("var q={rank:["), QStringLiteral("ab"), QStringLiteral(","), QStringLiteral("cd"),
        QStringLiteral("],pages:1}")}},
      {"several_separators", QStringLiteral("a;b,c;;d"), QStringLiteral(",;"),
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
      {"wide_text_kept", QString::fromUtf8(",600000,浦发银行,"), QStringLiteral(","),
       {QStringLiteral("600000"), QString::fromUtf8("浦发银行")}},
      {"spaces_are_field_text", QStringLiteral(" , a"), QStringLiteral(","), {QStringLiteral(" "), QStringLiteral(" a")}},
      // Units that share a byte with the separator (U+4E22 and U+222C hold 0x22 as one of
      // their bytes, U+2C00 and U+002C meet across two units) are no separator.
      {"units_sharing_a_byte", QString::fromUtf8("\"丢\"\u222C\u2C00\"a\u4E2C,") + QChar(0x2C00) + QChar(0x2C2C),
       QStringLiteral("\""), {QString::fromUtf8("丢"), QString::fromUtf8("\u222C\u2C00"), QString::fromUtf8("a\u4E2C,") + QChar(0x2C00) + QChar(0x2C2C)}},
      {"byte_pairs_across_units", QString(QChar(0x2C00)) + QChar(0x002C) + QChar(0x2C2C) + QChar(0x002C) + QChar(0x0061),
       QStringLiteral(","), {QString(QChar(0x2C00)), QString(QChar(0x2C2C)), QStringLiteral("a")}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitFields(c.text, c.separators), c.expected);
  }
}

using testsupport::ZoneGuard;

// A reading with milliseconds, so that they are seen to be kept.
constexpr std::int64_t kReadingMs = testsupport::FakeClock::kTradingMondayMs + 123;

TEST(NowMillisTest, EqualsUnixMillisWithoutDaylightSaving) {
  ZoneGuard zone("UTC");
  testsupport::FakeClock clock(kReadingMs);
  EXPECT_EQ(NowMillis(clock), kReadingMs);
  // A real reading lies between two readings of the system's wall clock.
  const std::int64_t before = SystemClock().NowMs();
  const std::int64_t now = NowMillis(SystemClock());
  const std::int64_t after = SystemClock().NowMs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(NowMillisTest, RunsAnHourAheadWhileDaylightSavingIsInEffect) {
  // A POSIX zone rule whose daylight saving time covers the whole year (standard UTC+0,
  // daylight UTC+1): the local fields are read back as standard time.
  ZoneGuard zone("XST0XDT,0/0,J365/25");
  testsupport::FakeClock clock(kReadingMs);
  EXPECT_EQ(NowMillis(clock), kReadingMs + 3600000);
}

}  // namespace
