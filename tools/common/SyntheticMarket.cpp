// SPDX-License-Identifier: GPL-3.0-or-later
#include "SyntheticMarket.h"

#include <algorithm>
#include <cmath>

namespace {
const char16_t* const kFirst[] = {u"中", u"华", u"东", u"南", u"北", u"西", u"金", u"银", u"长", u"新",
                                  u"国", u"恒", u"海", u"天", u"泰", u"宏", u"安", u"鑫", u"联", u"信",
                                  u"民", u"光", u"大", u"永", u"科", u"瑞", u"兴", u"通", u"盛", u"隆"};
const char16_t* const kSecond[] = {u"远", u"达", u"江", u"山", u"川", u"城", u"创", u"威", u"明", u"源",
                                   u"丰", u"成", u"和", u"阳", u"星", u"晨", u"峰", u"德", u"利", u"宝"};
const char16_t* const kSuffix[] = {u"科技", u"股份", u"电子", u"医药", u"银行", u"能源", u"化工", u"重工",
                                   u"汽车", u"地产", u"证券", u"电气", u"材料", u"食品", u"传媒", u""};

// The sum is padded with zeros to six digits: prefix 1 with n 4 gives 000005.
std::string Code(int prefix, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06d", prefix + n);
  return buf;
}
}  // namespace

SyntheticMarket::SyntheticMarket(int count, std::uint32_t seed) : m_rng(seed) {
  // Shanghai main board 600000+, Shenzhen main board 000001+, ChiNext 300001+.
  std::mt19937 names(7);  // codes and names do not depend on the seed
  std::uniform_real_distribution<double> priceDist(2.0, 80.0);
  for (int i = 0; i < count; ++i) {
    SyntheticStock s;
    // Deals the stocks to the three ranges in turn: i = 7 takes case 1 with n = 2, which is
    // 000003. The default 3000 stocks use 1000 codes of each range, so none repeats.
    switch (i % 3) {
      case 0: s.code = Code(600000, i / 3); break;
      case 1: s.code = Code(1, i / 3); break;
      default: s.code = Code(300001, i / 3); break;
    }
    s.name = QString::fromUtf16(kFirst[names() % std::size(kFirst)]) +
             QString::fromUtf16(kSecond[names() % std::size(kSecond)]) +
             QString::fromUtf16(kSuffix[names() % std::size(kSuffix)]);
    // Rounded to two decimals, and at least 2.00, so ChangePct has no zero to divide by.
    s.preClose = std::round(priceDist(names) * 100) / 100;
    s.price = s.preClose;
    m_stocks.push_back(std::move(s));
  }
  // Spreads the prices away from preClose; without these steps every change would be zero and a
  // ranking by change would mean nothing.
  for (int i = 0; i < 20; ++i) Step();
}

void SyntheticMarket::Step() {
  std::normal_distribution<double> move(0.0, 0.004);
  for (SyntheticStock& s : m_stocks) {
    double p = s.price * (1.0 + move(m_rng));
    // The band hangs on preClose, not on the last price, so small moves cannot add up past it: a
    // preClose of 10.00 keeps the price within 9.00 to 11.00.
    p = std::clamp(p, s.preClose * 0.9, s.preClose * 1.1);
    s.price = std::round(p * 100) / 100;
  }
}
