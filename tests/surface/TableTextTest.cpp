// SPDX-License-Identifier: GPL-3.0-or-later
// The exact bytes of a copied row and of an exported list.
#include <gtest/gtest.h>

#include "surface/TableText.h"

namespace {

// Pins down the text RowAsTsv and TableAsCsv produce, byte for byte. Both tests run a table of
// named cases and compare UTF-8 bytes, so separators, line ends and quoting all count; the case
// name labels a failure.
std::string Bytes(const QString& s) { return s.toStdString(); }

TEST(TableTextTest, RowAsTsvGivesCaptionsThenTheRow) {
  // Each tab, CR and LF inside a field becomes one space, so "y\r\nz" gives two. A row with no
  // text at all yields an empty string, without even the captions; one filled field is enough to
  // keep both lines.
  struct Case { const char* name; QStringList captions; QStringList row; const char* expected; };
  const Case cases[] = {
      {"plain", {"代码", "名称", "涨幅"}, {"300301", "Kelvaro", "10.01%"}, "代码\t名称\t涨幅\n300301\tKelvaro\t10.01%"},
      {"tabs and breaks become spaces", {"a\tb"}, {"x\ty\r\nz"}, "a b\nx y  z"},
      {"some empty fields", {"代码", "名称"}, {"", "Kelvaro"}, "代码\t名称\n\tKelvaro"},
      {"every field empty", {"代码", "名称"}, {"", ""}, ""},
      {"no fields", {"代码"}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(RowAsTsv(c.captions, c.row)), c.expected) << c.name;
}

TEST(TableTextTest, TableAsCsvIsUtf8WithBomQuotedAsRfc4180) {
  // A leading sign alone does not make a formula: "-1.25%" stays as it is, while "-cmd" gets an
  // apostrophe. The apostrophe goes in before the quoting, so +"x",y ends as "'+""x"",y". Unlike
  // the copied row, a row of empty fields is still written, as a bare comma.
  struct Case { const char* name; QStringList captions; std::vector<QStringList> rows; const char* body; };
  const Case cases[] = {
      {"Chinese in UTF-8", {"代码", "名称"}, {{"300301", "平安银行"}}, "代码,名称\r\n300301,平安银行\r\n"},
      {"comma, quote and line break quoted", {"a"}, {{"1,2"}, {"say \"hi\""}, {"two\nlines"}, {"cr\rhere"}},
       "a\r\n\"1,2\"\r\n\"say \"\"hi\"\"\"\r\n\"two\nlines\"\r\n\"cr\rhere\"\r\n"},
      {"numbers stay numbers", {"涨幅", "现价"}, {{"-1.25%", "+3"}, {"-0.5", "12.00"}}, "涨幅,现价\r\n-1.25%,+3\r\n-0.5,12.00\r\n"},
      {"formulas defused", {"名称"}, {{"=1+2"}, {"@SUM(A1)"}, {"-cmd"}, {"+\"x\",y"}},
       "名称\r\n'=1+2\r\n'@SUM(A1)\r\n'-cmd\r\n\"'+\"\"x\"\",y\"\r\n"},
      // A spreadsheet passes over leading white space of any kind before it looks.
      {"formulas after leading white space defused",
       {"名称"},
       {{" =1+2"}, {QString::fromUtf16(u"\u3000=1+2")}, {QString::fromUtf16(u"\u00a0@SUM(A1)")},
        {QString::fromUtf16(u"\u200b\u2003-cmd")}, {QChar(0xFEFF) + QStringLiteral("+x")}, {"  -1.25%"}, {"   "}},
       "名称\r\n' =1+2\r\n'\u3000=1+2\r\n'\u00a0@SUM(A1)\r\n'\u200b\u2003-cmd\r\n'\ufeff+x\r\n  -1.25%\r\n   \r\n"},
      {"empty list and fields", {"代码", "名称"}, {{"", ""}}, "代码,名称\r\n,\r\n"},
      {"captions only", {"代码"}, {}, "代码\r\n"},
  };
  for (const Case& c : cases) {
    const QByteArray csv = TableAsCsv(c.captions, c.rows);
    // Stops the test here when the mark is absent, since the next line cuts off three bytes
    // unseen.
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << c.name;
    EXPECT_EQ(csv.mid(3).toStdString(), c.body) << c.name;
  }
}

}  // namespace
