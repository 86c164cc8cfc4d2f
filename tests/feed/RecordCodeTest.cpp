// SPDX-License-Identifier: GPL-3.0-or-later
// A record's code as the window and vennor-cli both read it.
#include <gtest/gtest.h>

#include <algorithm>

#include "feed/RecordCode.h"
#include "feed/Wire.h"

namespace {

// Copies each row's bytes to the front of a record and decodes them twice, once as a returned
// string and once into a string that already holds text.
TEST(RecordCode, BytesToText) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;  // the code field, NUL-padded to 10
    const char16_t* text;
  };
  const Row rows[] = {
      {"six digits", {'6', '0', '0', '0', '0', '0'}, u"600000"},
      {"ten digits: the first six", {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}, u"123456"},
      {"ends at the first NUL", {'3', '0', 0, '7'}, u"30"},
      {"letters pass", {'A', '3', '2', '1', '0', '0'}, u"A32100"},
      {"GBK text", {0xD6, 0xD0, 0xB9, 0xFA}, u"中国"},
      {"a lead byte cut off by the end", {'6', '0', '0', '0', '0', 0xD6}, u"60000\uFFFD"},
      {"empty", {}, u""},
  };
  // One decoder serves all rows, so the half character of the cut-off row must not leak into the
  // empty row after it.
  RecordCodeDecoder decoder;
  QString reused = QStringLiteral("earlier text in the buffer");
  for (const Row& r : rows) {
    // Zeroed for each row, which supplies the NUL padding for short codes.
    std::uint8_t record[PickRecord::kSize] = {};
    std::copy(r.bytes.begin(), r.bytes.end(), record);
    EXPECT_EQ(decoder.Decode(record), QString::fromUtf16(r.text)) << r.name;
    // The old text must be replaced, not appended to: after "123456", the next row must leave just
    // "30".
    decoder.Decode(record, reused);
    EXPECT_EQ(reused, QString::fromUtf16(r.text)) << r.name;
  }
}

}  // namespace
