// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pick records (the 70-byte record of a list frame) as the tests make them. Any thread.
#include <cstdint>
#include <string_view>
#include <vector>

#include "feed/Wire.h"

namespace testsupport {

// A record of `code` (its first PickRecord::kCodeBytes bytes, zero after them) with every
// number zero; a case sets the numbers it needs.
PickRecord PickRecordOf(std::string_view code);

// `records` one after another, PickRecord::kSize bytes each, as a list frame carries them.
std::vector<std::uint8_t> RecordBytes(const std::vector<PickRecord>& records);

}  // namespace testsupport
