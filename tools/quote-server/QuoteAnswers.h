// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Answer bodies of the four stand-in endpoints, built from the synthetic market. UTF-8.
// One thread at a time per QuoteAnswers object.
#include <string>

#include "SyntheticMarket.h"

class QuoteAnswers {
 public:
  explicit QuoteAnswers(int stocks, std::uint32_t seed);

  // Moves the market one step; every answer after it shows the new values.
  void Step();

  // `var quote_123={rank:["1,600000,<name>,<price>,...",...],pages:1}`, at most `pageSize`
  // records (all when pageSize <= 0).
  std::string Snapshot(int pageSize) const;
  // `var wdjData={"data":{"marketVO":{"limitUpNum":N,"limitDownNum":M,...}},"msg":"ok"};`
  std::string LimitStats() const;
  // `time_123({"HSRANK_COUNT_SHA":{"up":..,"down":..,"equal":..},"HSRANK_COUNT_SZA":{...}});`
  std::string Breadth() const;
  // `var bULcZHor={rank:["1,000001,上证指数,<level>,<change>,<pct>%,...,-,-,-,-",...],pages:1,total:4}`
  std::string IndexQuotes() const;

  // Random printable text (quotes, commas and braces included) of `size` bytes.
  std::string Garbage(std::size_t size);

 private:
  struct Index {
    const char* market;
    const char* code;
    const char* name;
    double preClose;
    double level;
  };
  SyntheticMarket m_market;
  Index m_indexes[4];
};
