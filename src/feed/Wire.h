// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The feed server's wire format: little-endian, packed. Fields are decoded byte by byte,
// never by casting unaligned memory.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace wire {

inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
inline float F32(const std::uint8_t* p) { return std::bit_cast<float>(U32(p)); }

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline void PutF32(std::uint8_t* p, float v) { PutU32(p, std::bit_cast<std::uint32_t>(v)); }

}  // namespace wire

constexpr std::uint16_t kFrameMagic = 0xCEEF;
constexpr std::int32_t kListFrameKind = 1000;
constexpr std::int32_t kNoticeFrameKind = 1001;
constexpr std::int32_t kFirstListId = 1000;
constexpr int kListCount = 5;
constexpr int kSlotRecords = 20;
constexpr int kPayloadBufferSize = 16384;

// 30 bytes that open every frame.
struct FrameHeader {
  // Offsets and widths on the wire.
  static constexpr int kMagic = 0, kFrameLength = 2, kKind = 6, kListId = 14, kChecksum = 22, kListBytes = 26;
  static constexpr int kSize = kListBytes + 4;

  std::uint16_t magic = 0;
  std::int32_t frameLength = 0;
  std::int32_t kind = 0;
  std::int32_t listId = 0;
  std::uint8_t checksum = 0;
  std::uint32_t listBytes = 0;

  static FrameHeader Decode(const std::uint8_t* bytes) {
    FrameHeader h;
    h.magic = wire::U16(bytes + kMagic);
    h.frameLength = wire::I32(bytes + kFrameLength);
    h.kind = wire::I32(bytes + kKind);
    h.listId = wire::I32(bytes + kListId);
    h.checksum = bytes[kChecksum];
    h.listBytes = wire::U32(bytes + kListBytes);
    return h;
  }
  // Writes the fields; bytes that are not interpreted are left as they are.
  void Encode(std::uint8_t* bytes) const {
    wire::PutU16(bytes + kMagic, magic);
    wire::PutI32(bytes + kFrameLength, frameLength);
    wire::PutI32(bytes + kKind, kind);
    wire::PutI32(bytes + kListId, listId);
    bytes[kChecksum] = checksum;
    wire::PutU32(bytes + kListBytes, listBytes);
  }
};
static_assert(FrameHeader::kSize == 30, "a frame header is 30 bytes");

// 70 bytes, one picked stock.
struct PickRecord {
  static constexpr int kCodeBytes = 10;
  static constexpr int kFloatsAt = 10;
  static constexpr int kFloatCount = 11;
  static constexpr int kUnusedBytes = 16;
  static constexpr int kSize = kCodeBytes + 4 * kFloatCount + kUnusedBytes;

  std::array<char, kCodeBytes> code{};  // ANSI code page text, NUL-terminated or full
  float price = 0, gainPct = 0, changePct = 0, riseSpeedPct = 0, volumeRatio = 0, mainForce = 0,
        institution = 0, boost = 0, longShort = 0, cumulative = 0, bullCatch = 0;

  // The eleven numbers in wire order.
  std::array<float*, kFloatCount> Fields() {
    return {&price, &gainPct, &changePct, &riseSpeedPct, &volumeRatio, &mainForce,
            &institution, &boost, &longShort, &cumulative, &bullCatch};
  }

  static PickRecord Decode(const std::uint8_t* bytes) {
    PickRecord r;
    std::memcpy(r.code.data(), bytes, kCodeBytes);
    int i = 0;
    for (float* f : r.Fields()) *f = wire::F32(bytes + kFloatsAt + 4 * i++);
    return r;
  }
  std::array<const float*, kFloatCount> Fields() const {
    return {&price, &gainPct, &changePct, &riseSpeedPct, &volumeRatio, &mainForce,
            &institution, &boost, &longShort, &cumulative, &bullCatch};
  }
  // Writes the fields; the bytes that are not interpreted are left as they are.
  void Encode(std::uint8_t* bytes) const {
    std::memcpy(bytes, code.data(), kCodeBytes);
    int i = 0;
    for (const float* f : Fields()) wire::PutF32(bytes + kFloatsAt + 4 * i++, *f);
  }
};
static_assert(PickRecord::kSize == 70, "a pick record is 70 bytes");
static_assert(kSlotRecords * PickRecord::kSize == 1400);
static_assert(kPayloadBufferSize / PickRecord::kSize == 234);

// The 8-bit wrapping sum of a payload's bytes; 0 for an empty payload or a length <= 0.
// Any thread.
inline std::uint8_t FrameChecksum(const std::uint8_t* bytes, long length) {
  std::uint8_t sum = 0;
  for (long i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

// One receive slot (and, shaped the same, one of the renderer's display copies).
struct ListSlot {
  std::int32_t pending = 0;
  std::int32_t listId = 0;
  std::int32_t count = 0;
  std::array<std::uint8_t, kSlotRecords * PickRecord::kSize> records{};  // zero-filled
};

// The five slots and the mutex that guards them all together. (Not named "slots": Qt
// defines that word as a macro.)
struct SlotSet {
  Mutex mutex;
  std::array<ListSlot, kListCount> items GUARDED_BY(mutex);  // index = listId - 1000

  ListSlot& operator[](std::size_t index) REQUIRES(mutex) { return items[index]; }
};
