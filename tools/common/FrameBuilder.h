// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Building frames as a feed server sends them: for the feed stand-in, the tests and the
// fuzzer, so that one piece of code speaks the wire format on the sending side. Any thread.
#include <QString>
#include <cstdint>
#include <vector>

#include "feed/Wire.h"

using FrameBytes = std::vector<std::uint8_t>;

// A 30-byte header with these fields; the bytes that are not interpreted are zero.
FrameBytes EncodeHeader(std::uint16_t magic, std::int32_t frameLength, std::int32_t kind, std::int32_t listId,
                        std::uint8_t checksum, std::uint32_t listBytes);

// A list frame of `records` for `listId`; `checksumDelta` spoils the checksum by that much.
FrameBytes EncodeListFrame(std::int32_t listId, const std::vector<PickRecord>& records, int checksumDelta = 0);

// A list frame of `count` records given as their bytes (PickRecord::kSize each), sent as they
// are: the bytes a record does not interpret travel too.
FrameBytes EncodeListFrame(std::int32_t listId, const std::uint8_t* records, int count, int checksumDelta = 0);

// `text` as UTF-16LE, with a terminating zero unit when `zeroUnit`.
FrameBytes EncodeNoticePayload(const QString& text, bool zeroUnit = true);

// A notice frame around `payload`; `checksumDelta` spoils the checksum by that much.
FrameBytes EncodeNoticeFrame(const FrameBytes& payload, int checksumDelta = 0);
