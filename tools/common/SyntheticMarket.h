// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The synthetic market that both stand-in servers serve: a fixed list of stocks with
// six-digit codes in the Shanghai and Shenzhen ranges and plausible Chinese names, and a
// random walk of their prices. Deterministic for a given seed. One thread at a time.
#include <QString>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct SyntheticStock {
  std::string code;   // six ASCII digits
  QString name;       // two to four Chinese characters
  double preClose = 0;
  double price = 0;
};

class SyntheticMarket {
 public:
  // `count` stocks (the same codes and names for every seed; prices depend on the seed).
  explicit SyntheticMarket(int count = 3000, std::uint32_t seed = 1);

  const std::vector<SyntheticStock>& Stocks() const { return m_stocks; }
  // Moves every price a little (bounded by the +/-10% daily limit).
  void Step();
  double ChangePct(const SyntheticStock& s) const { return (s.price / s.preClose - 1.0) * 100.0; }
  std::mt19937& Rng() { return m_rng; }

 private:
  std::vector<SyntheticStock> m_stocks;
  std::mt19937 m_rng;
};
