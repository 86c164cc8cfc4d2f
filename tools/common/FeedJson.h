// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The feed's frames as JSON lines, as `vennor-cli feed` prints them and `vennor-cli history
// --frames` prints them again from the journal: one piece of code, so the two cannot drift
// apart. Lines come without a line end. Any thread; a RecordCodeDecoder one thread at a time.
#include <QString>
#include <cstdint>
#include <string>

#include "feed/RecordCode.h"
#include "feed/Wire.h"

// The names of a record's eleven numbers, in wire order.
extern const char* const kRecordFieldNames[PickRecord::kFloatCount];

// "price":1.5,"gainPct":...: the eleven numbers of `record`, no braces.
void AppendRecordFields(std::string& out, const PickRecord& record);

// {"type":"list","listId":N,"count":N,"records":[{"code":"600000","price":...},...]}: `count`
// as given, the records up to `count` (at most kSlotRecords) from `records`, kSize bytes each.
std::string ListFrameLine(std::int32_t listId, std::int32_t count, const std::uint8_t* records, RecordCodeDecoder& codes);

// {"type":"notice","text":"..."}
std::string NoticeLine(const QString& text);
