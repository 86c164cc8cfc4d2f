// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PickRecords.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

// Builds pick records for tests and packs them into one contiguous buffer.
PickRecord PickRecordOf(std::string_view code) {
  PickRecord r;
  // The min keeps a longer code from writing past the field.
  std::memcpy(r.code.data(), code.data(), std::min(code.size(), r.code.size()));
  return r;
}

std::vector<std::uint8_t> RecordBytes(const std::vector<PickRecord>& records) {
  std::vector<std::uint8_t> bytes(records.size() * PickRecord::kSize);
  // Record i starts at i * kSize: with 70-byte records, the third begins at byte 140.
  for (std::size_t i = 0; i < records.size(); ++i) records[i].Encode(bytes.data() + i * PickRecord::kSize);
  return bytes;
}

}  // namespace testsupport
