// SPDX-License-Identifier: GPL-3.0-or-later
// Exact reads cut across fills of any size.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "feed/ReadBuffer.h"

namespace {

// A source that hands out `stream` in pieces of the sizes given (the last size repeats),
// then ends.
struct Source {
  std::vector<std::uint8_t> stream;
  std::vector<std::size_t> pieces;
  // `at` is the offset of the next byte to hand out, `piece` the index of the next size to use.
  std::size_t at = 0, piece = 0;
  int fills = 0;
  long operator()(std::uint8_t* buffer, std::size_t capacity) {
    ++fills;
    if (at == stream.size()) return 0;
    // Once `piece` passes the last index, the last size is used again: {3, 500, 2} offers 3, 500,
    // then 2 for every later fill. `pieces` must not be empty, or size() - 1 wraps around.
    std::size_t n = pieces[std::min(piece++, pieces.size() - 1)];
    n = std::min({n, capacity, stream.size() - at});
    std::copy_n(stream.begin() + static_cast<long>(at), n, buffer);
    at += n;
    return static_cast<long>(n);
  }
};

std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The values wrap after 255, so byte 256 is 0 again.
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

TEST(ReadBuffer, TheSameBytesWhateverTheFills) {
  const std::vector<std::uint8_t> stream = Counting(1000);
  const std::vector<std::size_t> reads = {30, 70, 1, 140, 30, 700, 29};  // adds up to 1000
  for (const std::vector<std::size_t>& pieces :
       std::vector<std::vector<std::size_t>>{{1}, {7}, {64}, {1000}, {3, 500, 2}}) {
    // Capacity 1 forces a fill for every byte, while 4096 can take the whole stream in one.
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{16}, std::size_t{4096}}) {
      ReadBuffer buffer(capacity);
      Source source{stream, pieces};
      std::vector<std::uint8_t> got;
      for (std::size_t n : reads) {
        std::vector<std::uint8_t> part(n);
        ASSERT_TRUE(buffer.ReadExact(part.data(), n, source)) << n;
        got.insert(got.end(), part.begin(), part.end());
      }
      EXPECT_EQ(got, stream) << "pieces " << pieces[0] << ", capacity " << capacity;
      // The reads add up to the stream's length, so a leftover here would mean bytes fetched but
      // never delivered.
      EXPECT_EQ(buffer.Buffered(), 0u);
      std::uint8_t one = 0;
      EXPECT_FALSE(buffer.ReadExact(&one, 1, source)) << "the stream has ended";
    }
  }
}

TEST(ReadBuffer, AnEndMidReadFailsAndClearDropsTheRest) {
  ReadBuffer buffer(64);
  Source source{Counting(50), {50}};
  std::uint8_t part[40] = {};
  ASSERT_TRUE(buffer.ReadExact(part, 10, source));
  // The one fill brought 50 bytes, within the capacity of 64, and the read took 10.
  EXPECT_EQ(buffer.Buffered(), 40u);
  EXPECT_FALSE(buffer.ReadExact(part, 41, source)) << "only 40 bytes were left";
  buffer.Clear();
  EXPECT_EQ(buffer.Buffered(), 0u);
  // A failing source (a negative count) is the same as an end.
  auto failing = [](std::uint8_t*, std::size_t) { return -1L; };
  EXPECT_FALSE(buffer.ReadExact(part, 1, failing));
  // Succeeds only if a zero-length read doesn't depend on the source, which would report failure.
  EXPECT_TRUE(buffer.ReadExact(part, 0, failing)) << "nothing asked, nothing read";
}

}  // namespace
