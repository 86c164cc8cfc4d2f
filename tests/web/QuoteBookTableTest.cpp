// SPDX-License-Identifier: GPL-3.0-or-later
// The quote book's flat table against a std::map doing insert-if-absent, and the GBK unit
// table against the converter it stands in for.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <random>

#include "platform/OutsideText.h"
#include "web/QuoteBookTable.h"
#include "web/GbkText.h"

namespace {

// WriteGbk's bytes for a text given in pieces appended to `out`, the pieces written one
// after the other as the file rewrite writes a line's code and name; all or nothing.
bool AppendGbk(std::initializer_list<QStringView> pieces, QByteArray& out, std::string_view then = {}) {
  const qsizetype start = out.size();
  qsizetype end = start;
  for (const QStringView piece : pieces)
    if (end >= 0) end = WriteGbk(piece, {}, out, end);
  if (end >= 0) end = WriteGbk({}, then, out, end);
  out.resize(end < 0 ? start : end);
  return end >= 0;
}

std::vector<std::pair<QString, QString>> Entries(const QuoteBookTable& table) {
  std::vector<std::pair<QString, QString>> out;
  for (std::size_t i = 0; i < table.Size(); ++i) out.emplace_back(table.At(i).code.toString(), table.At(i).name.toString());
  return out;
}

// Codes that meet in their first six units or are prefixes of one another, units at both
// ends of the range, and plain codes: the cases where a packed sort key alone cannot decide.
QString TrickyCode(std::mt19937& rng) {
  static const QString kStems[] = {QStringLiteral("600000"), QStringLiteral("6000"), QStringLiteral("6"), QStringLiteral("000001"),
                                   QString(QChar(0xFFFF)) + QChar(0xD800)};
  QString code = kStems[rng() % std::size(kStems)];
  const int more = static_cast<int>(rng() % 9);  // 0..8 more units
  for (int i = 0; i < more; ++i) {
    const unsigned pick = rng() % 5;
    code += pick == 0 ? QChar(0) : pick == 1 ? QChar(0xFFFF) : QChar(static_cast<char16_t>(u'0' + rng() % 3));
  }
  return code;
}

TEST(QuoteBookTableTest, MergesLikeInsertIfAbsentInCodeUnitOrder) {
  std::mt19937 rng(7);
  QuoteBookTable table;
  std::map<QString, QString> model;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    QuoteBookTable::Batch batch;
    std::size_t grown = 0;
    for (int i = 0; i < 400; ++i) {
      const QString code = TrickyCode(rng);
      const QString name = QStringLiteral("n%1.%2").arg(round).arg(i);
      batch.Add(code, name);
      // The table holds its entries cleaned: a zero unit becomes U+FFFD.
      grown += model.try_emplace(CleanOutsideText(code), name).second ? 1 : 0;
    }
    EXPECT_EQ(table.Merge(batch), grown);
    const std::vector<std::pair<QString, QString>> want(model.begin(), model.end());
    ASSERT_EQ(Entries(table), want);
    for (const auto& [code, name] : model) EXPECT_EQ(table.Find(code), QStringView(name)) << code.toStdString();
    for (const QString& absent : {QStringLiteral("6000000000000000000"), QStringLiteral("5"), QString(QChar(0))})
      if (!model.count(absent)) {
        EXPECT_FALSE(table.Find(absent));
      }
  }
  EXPECT_EQ(table.Merge(QuoteBookTable::Batch{}), 0u);
}

TEST(GbkTextTest, EveryUnitAndPairEncodesAsTheConverterDoes) {
  // Each UTF-16 unit alone, then texts of several pieces where a pair or a lone half sends
  // the text through the converter whole.
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    QByteArray out("x");
    const bool held = AppendGbk({QStringView(&unit, 1)}, out, "\r\n");
    const std::optional<QByteArray> want = EncodeGbk(QStringView(&unit, 1));
    ASSERT_EQ(held, want.has_value()) << std::hex << u;
    ASSERT_EQ(out, held ? "x" + *want + "\r\n" : QByteArray("x")) << std::hex << u;
  }
  const QString texts[][3] = {
      {QStringLiteral("600000"), QStringLiteral(","), QString::fromUtf8("浦发银行")},
      {QStringLiteral("600001"), QStringLiteral(","), QString::fromUtf8("笑脸😀")},
      {QStringLiteral("600002"), QStringLiteral(","), QString::fromUtf8("尾") + QChar(0xD83D)},
      {QString(QChar(0xDE00)), QStringLiteral(","), QString::fromUtf8("中")},
      {QStringLiteral("600003"), QStringLiteral(","), QString::fromUtf8("€·—～")},
  };
  for (const auto& [a, b, c] : texts) {
    QByteArray out;
    const bool held = AppendGbk({a, b, c}, out);
    const std::optional<QByteArray> want = EncodeGbk(a + b + c);
    EXPECT_EQ(held, want.has_value()) << (a + b + c).toStdString();
    EXPECT_EQ(out, want.value_or(QByteArray()));
  }
}

}  // namespace
