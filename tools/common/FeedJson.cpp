// SPDX-License-Identifier: GPL-3.0-or-later
#include "FeedJson.h"

#include "JsonText.h"

// Turns list records and notice text into JSON lines by appending piece after piece to one string.
// ListFrameLine reads each record's bytes twice, once through the code decoder and once through
// PickRecord::Decode, whose numbers go to AppendRecordFields. Names and values are paired by
// position alone, so this table has to keep the order of Fields().
const char* const kRecordFieldNames[PickRecord::kFloatCount] = {
    "price", "gainPct", "changePct", "riseSpeedPct", "volumeRatio", "mainForce",
    "institution", "boost", "longShort", "cumulative", "bullCatch"};

void AppendRecordFields(std::string& out, const PickRecord& record) {
  int f = 0;
  for (const float* value : record.Fields()) {
    if (f > 0) out += ',';
    out += '"';
    out += kRecordFieldNames[f++];
    out += "\":";
    AppendJsonFloat(out, *value);
  }
}

std::string ListFrameLine(std::int32_t listId, std::int32_t count, const std::uint8_t* records, RecordCodeDecoder& codes) {
  std::string line = "{\"type\":\"list\",\"listId\":" + std::to_string(listId) + ",\"count\":" + std::to_string(count) +
                     ",\"records\":[";
  // A zero or negative count runs no pass and leaves an empty array, while the count field still
  // shows the number given.
  for (int i = 0; i < count && i < kSlotRecords; ++i) {
    const std::uint8_t* bytes = records + i * PickRecord::kSize;
    if (i > 0) line += ',';
    line += "{\"code\":";
    AppendJsonString(line, codes.Decode(bytes));
    line += ',';
    AppendRecordFields(line, PickRecord::Decode(bytes));
    line += '}';
  }
  line += "]}";
  return line;
}

std::string NoticeLine(const QString& text) {
  std::string line = "{\"type\":\"notice\",\"text\":";
  AppendJsonString(line, text);
  line += '}';
  return line;
}
