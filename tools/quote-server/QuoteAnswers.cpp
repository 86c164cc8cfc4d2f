// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuoteAnswers.h"

#include <cmath>
#include <cstdio>

namespace {

// Renders a synthetic market and four indexes as the answer texts of four web endpoints. Step
// moves the shared state and the const builders only read it, so answers built without a Step
// between them agree with each other. Garbage draws from the market's own random generator, so
// calling it changes the moves that follow. Numbers are cut to fit a 64-byte buffer.
std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string Price(double v) { return Format("%0.2f", v); }
std::string Pct(double v) { return Format("%0.2f", v) + "%"; }

// Codes that start with 6 are market 1; the rest, an empty code included, count as market 2.
bool Shanghai(const SyntheticStock& s) { return !s.code.empty() && s.code[0] == '6'; }

}  // namespace

QuoteAnswers::QuoteAnswers(int stocks, std::uint32_t seed)
    : m_market(stocks, seed),
      m_indexes{{"1", "000001", "上证指数", 3231.47, 3231.47},
                {"2", "399001", "深证成指", 10512.88, 10512.88},
                {"2", "399005", "中小板指", 6820.35, 6820.35},
                {"2", "399006", "创业板指", 2118.62, 2118.62}} {
  // A trading day's worth of moves, so that some stocks sit at their daily limits.
  for (int i = 0; i < 300; ++i) m_market.Step();
  // The loop above moves only the stocks; this also moves the indexes, which start at their
  // previous close.
  Step();
}

void QuoteAnswers::Step() {
  m_market.Step();
  std::normal_distribution<double> move(0.0, 0.0015);
  for (Index& ix : m_indexes) {
    // Rounded to two decimals, so the stored level is the one printed: 3231.47 with a move of
    // 0.001 becomes 3234.70.
    ix.level = std::round(ix.level * (1.0 + move(m_market.Rng())) * 100) / 100;
  }
}

std::string QuoteAnswers::Snapshot(int pageSize) const {
  const auto& stocks = m_market.Stocks();
  std::size_t n = stocks.size();
  if (pageSize > 0 && static_cast<std::size_t>(pageSize) < n) n = static_cast<std::size_t>(pageSize);
  std::string out = "var quote_123={rank:[";
  out.reserve(n * 96);
  for (std::size_t i = 0; i < n; ++i) {
    const SyntheticStock& s = stocks[i];
    const double change = s.price - s.preClose;
    // High and low are made up so that they enclose both prices: 10.50 after a close of 10.00
    // gives 10.605 and 9.90, a range of 7.05%.
    const double high = std::max(s.price, s.preClose) * 1.01;
    const double low = std::min(s.price, s.preClose) * 0.99;
    // Fixed by the code's last digit and the position, so it does not change between steps: a code
    // ending in 3 at i = 2 gives 4 * 12345 + 14 = 49394. The code must not be empty.
    const long long volume = static_cast<long long>(s.code.back() - '0' + 1) * 12345 + static_cast<long long>(i) * 7;
    if (i) out += ',';
    out += '"';
    out += Shanghai(s) ? "1" : "2";
    out += ',' + s.code + ',' + s.name.toStdString() + ',' + Price(s.price) + ',' + Price(change) + ',' +
           Pct(m_market.ChangePct(s)) + ',' + Pct((high - low) / s.preClose * 100.0) + ',' +
           std::to_string(volume) + ',' + std::to_string(static_cast<long long>(volume * s.price * 100)) + ',' +
           Price(s.preClose) + ',' + Price(s.preClose) + ',' + Price(high) + ',' + Price(low);
    out += '"';
  }
  out += "],pages:1}";
  return out;
}

std::string QuoteAnswers::LimitStats() const {
  int up = 0, down = 0;
  for (const SyntheticStock& s : m_market.Stocks()) {
    const double pct = m_market.ChangePct(s);
    // Below 10 because prices in whole cents can fall short of it: 11.03 after 10.03 is up 9.97%
    // and still counts.
    if (pct >= 9.9) ++up;
    if (pct <= -9.9) ++down;
  }
  return "var wdjData={\"data\":{\"marketVO\":{\"limitUpNum\":" + std::to_string(up) +
         ",\"limitDownNum\":" + std::to_string(down) + ",\"tradeDate\":\"2024-01-02\"}},\"msg\":\"ok\"};";
}

std::string QuoteAnswers::Breadth() const {
  int counts[2][3] = {};  // [SHA, SZA][up, down, equal]
  for (const SyntheticStock& s : m_market.Stocks()) {
    const int m = Shanghai(s) ? 0 : 1;
    if (s.price > s.preClose) ++counts[m][0];
    else if (s.price < s.preClose) ++counts[m][1];
    else ++counts[m][2];
  }
  auto market = [&](int m) {
    return "{\"up\":" + std::to_string(counts[m][0]) + ",\"down\":" + std::to_string(counts[m][1]) +
           ",\"equal\":" + std::to_string(counts[m][2]) + "}";
  };
  return "time_123({\"HSRANK_COUNT_SHA\":" + market(0) + ",\"HSRANK_COUNT_SZA\":" + market(1) + "});";
}

std::string QuoteAnswers::IndexQuotes() const {
  std::string out = "var bULcZHor={rank:[";
  for (int i = 0; i < 4; ++i) {
    const Index& ix = m_indexes[i];
    const double change = ix.level - ix.preClose;
    if (i) out += ',';
    out += std::string("\"") + ix.market + ',' + ix.code + ',' + ix.name + ',' + Price(ix.level) + ',' +
           Price(change) + ',' + Pct(change / ix.preClose * 100.0) + ",2784012345,3456789012345," +
           Price(ix.preClose) + ",-,-,-,-\"";
  }
  out += "],pages:1,total:4}";
  return out;
}

std::string QuoteAnswers::Garbage(std::size_t size) {
  static const char kChars[] = "abcXYZ0123456789,,,\"\"{}[]();:=%<>&!?- ";
  // sizeof counts the closing zero and the range includes its upper end, so the last index is
  // sizeof - 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) out += kChars[pick(m_market.Rng())];
  return out;
}
