// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the receive path hands on to a recorder (the journal): each list frame it stored in a
// slot and each notice it appended, with the time it arrived.
#include <QString>
#include <cstdint>

class IFrameRecorder {
 public:
  virtual ~IFrameRecorder() = default;
  // Receive thread. `records` holds `count` records of PickRecord::kSize bytes as the slot
  // keeps them (at most 20); `atMs` is the wall clock in ms since the epoch. Must not wait
  // for anything slow: the receive path calls it for every frame.
  virtual void RecordList(std::int64_t atMs, std::int32_t listId, const std::uint8_t* records, int count) = 0;
  // Receive thread. The notice's own text (no line end). Must not wait for anything slow.
  virtual void RecordNotice(std::int64_t atMs, const QString& text) = 0;
};
