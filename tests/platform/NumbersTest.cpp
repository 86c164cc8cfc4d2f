// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>

#include <QString>

#include "platform/Numbers.h"

// Checks that parsing skips leading blanks, stops at the first misfit ("1e3x" gives 1000) and
// yields 0 without a number.
TEST(WToF, ReadsTheLongestNumericPrefix) {
  struct Case { const char16_t* text; double want; } cases[] = {
      {u"12.5", 12.5}, {u"  -3.25%", -3.25}, {u"10.03%", 10.03}, {u"--", 0},
      {u"", 0}, {u"abc", 0}, {u"1e3x", 1000}, {u"\t+7", 7}, {u"0x10", 16},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(WToF(c.text), c.want) << QStringView(c.text).toString().toStdString();
  // NaN compares unequal even to itself, so the table's equality check cannot cover it.
  EXPECT_TRUE(std::isnan(WToF(u"nan")));
  EXPECT_TRUE(std::isinf(WToF(u"-inf")));
}
