// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frames feed-server sends: list and notice frames drawn from the synthetic market, shaped
// by the fault switches, and the bench stamps. One FrameSource is shared by all client threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Options.h"
#include "SyntheticMarket.h"
#include "FrameBuilder.h"

namespace feedserver {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The market and everything drawn from it. Any thread.
class FrameSource {
 public:
  // `now`: the clock the market's steps (one every 500 ms) follow; empty: the steady clock.
  // A generator of recorded days gives its own, so that a day takes less than a day to make.
  explicit FrameSource(const Options& o, std::function<Clock::time_point()> now = {});

  // A list frame for `listId`; `letterCode` makes the first record's code start with a letter.
  Bytes ListFrame(int listId, bool letterCode);
  // What stands for one list frame of `listId`, to be sent in order: the frame itself, or with
  // `faulty` what the fault switches make of it (a lone header before it, or in its place).
  std::vector<Bytes> ListFrames(int listId, bool faulty);
  // A notice; with `faulty` and --bad-checksum its checksum is off.
  Bytes NoticeFrame(bool faulty);

 private:
  Bytes Notice();
  void MaybeStep();
  void Rank();
  Clock::time_point Now() const { return m_now ? m_now() : Clock::now(); }

  const Options& m_options;
  const std::function<Clock::time_point()> m_now;
  std::mutex m_mutex;
  SyntheticMarket m_market;  // GUARDED_BY(m_mutex)
  std::vector<int> m_ranked;  // GUARDED_BY(m_mutex): stock indexes by change, best first
  Clock::time_point m_lastStep;  // GUARDED_BY(m_mutex)
};

// The log of --stamp: opened on the main thread before clients connect, flushed by any
// thread, closed on the main thread after every client thread has ended.
bool OpenStampLog(const std::string& path);
void FlushStampLog();
void CloseStampLog();

// Puts `seq` into the first record's change and the write time into its unused bytes, fixes
// the checksum and logs the frame. Call just before the frame is written. Any thread.
void StampListFrame(Bytes& frame, long seq);

}  // namespace feedserver
