// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameBuilder.h"

// Builds frames as a header followed by the payload bytes. The list and notice encoders both end
// in Frame, which takes the payload's checksum first because the header carrying it is written
// ahead of the payload. EncodeHeader also works alone, and then its lengths and checksum need not
// match any payload.
FrameBytes EncodeHeader(std::uint16_t magic, std::int32_t frameLength, std::int32_t kind, std::int32_t listId,
                        std::uint8_t checksum, std::uint32_t listBytes) {
  FrameBytes b(FrameHeader::kSize, 0);
  FrameHeader h;
  h.magic = magic;
  h.frameLength = frameLength;
  h.kind = kind;
  h.listId = listId;
  h.checksum = checksum;
  h.listBytes = listBytes;
  h.Encode(b.data());
  return b;
}

namespace {
FrameBytes Frame(std::int32_t kind, std::int32_t listId, std::uint32_t listBytes, const std::uint8_t* payload,
                 std::size_t size, int checksumDelta) {
  // The sum is cut to its low eight bits, so a checksum of 255 with a delta of 1 goes out as 0.
  const auto checksum = static_cast<std::uint8_t>(FrameChecksum(payload, static_cast<long>(size)) + checksumDelta);
  FrameBytes frame = EncodeHeader(kFrameMagic, static_cast<std::int32_t>(FrameHeader::kSize + size), kind, listId,
                                  checksum, listBytes);
  frame.insert(frame.end(), payload, payload + size);
  return frame;
}
}  // namespace

FrameBytes EncodeListFrame(std::int32_t listId, const std::vector<PickRecord>& records, int checksumDelta) {
  FrameBytes payload(records.size() * PickRecord::kSize);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].Encode(payload.data() + i * PickRecord::kSize);
  return EncodeListFrame(listId, payload.data(), static_cast<int>(records.size()), checksumDelta);
}

FrameBytes EncodeListFrame(std::int32_t listId, const std::uint8_t* records, int count, int checksumDelta) {
  // A negative count becomes zero before the multiplication; cast straight to size_t it would ask
  // for an enormous payload.
  const std::size_t size = static_cast<std::size_t>(count > 0 ? count : 0) * PickRecord::kSize;
  return Frame(kListFrameKind, listId, static_cast<std::uint32_t>(size), records, size, checksumDelta);
}

FrameBytes EncodeNoticePayload(const QString& text, bool zeroUnit) {
  FrameBytes p;
  p.reserve(2 * (static_cast<std::size_t>(text.size()) + 1));
  for (QChar c : text) {
    // Low byte first: U+3010 goes out as 10 30. A character beyond U+FFFF is two QChars here and
    // so takes four bytes.
    p.push_back(static_cast<std::uint8_t>(c.unicode()));
    p.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
  }
  if (zeroUnit) p.insert(p.end(), {0, 0});
  return p;
}

FrameBytes EncodeNoticeFrame(const FrameBytes& payload, int checksumDelta) {
  return Frame(kNoticeFrameKind, 0, 0, payload.data(), payload.size(), checksumDelta);
}
