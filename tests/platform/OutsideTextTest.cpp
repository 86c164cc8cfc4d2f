// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>

#include "platform/OutsideText.h"

// Compares the unsafe set with a range table over every UTF-16 unit, then checks that cleaning
// swaps each unsafe unit for U+FFFD.
TEST(OutsideText, UnsafeUnitsAreExactlyTheControlsSeparatorsAndBidiMarks) {
  struct Range { char16_t first, last; } unsafe[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x061C, 0x061C}, {0x200E, 0x200F},
      {0x2028, 0x202E}, {0x2066, 0x2069},
  };
  // The counter is wider than char16_t, which would wrap after 0xFFFF and never end the loop.
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    bool want = false;
    for (const Range& r : unsafe) want = want || (u >= r.first && u <= r.last);
    ASSERT_EQ(IsUnsafeCharacter(static_cast<char16_t>(u)), want) << std::hex << u;
  }
  const QString dirty = QStringLiteral("60\x1b") + QChar(0x202E) + QString::fromUtf8("银行") + QChar(0x2028);
  EXPECT_EQ(CleanOutsideText(dirty), QStringLiteral("60\uFFFD\uFFFD") + QString::fromUtf8("银行") + QChar(0xFFFD));
}
