// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListJson.h"

#include <string>

#include "JsonText.h"

// Walks the list row by row and builds the whole line in memory, which lets WriteListCellsJsonLine
// hand it to the stream in one write.
QByteArray ListCellsJson(const IListCtrl& list, int controlId) {
  std::string out;
  // An estimate of 32 bytes a cell, not a limit: 20 rows of 10 columns reserve 6464 bytes, and
  // longer text makes the string grow.
  out.reserve(static_cast<std::size_t>(64 + list.GetItemCount() * list.GetColumnCount() * 32));
  out += "{\"type\":\"render\",\"list\":";
  out += std::to_string(controlId);
  out += ",\"cells\":[";
  for (int r = 0; r < list.GetItemCount(); ++r) {
    if (r > 0) out += ',';
    out += '[';
    for (int c = 0; c < list.GetColumnCount(); ++c) {
      if (c > 0) out += ',';
      out += '[';
      AppendJsonString(out, list.GetItemText(r, c));
      out += ",\"";
      out += ColorHex(list.GetItemTextColor(r, c)).toStdString();
      out += "\",\"";
      out += ColorHex(list.GetItemBkColor(r, c)).toStdString();
      out += "\"]";
    }
    out += ']';
  }
  out += "]}";
  return QByteArray::fromStdString(out);
}

bool WriteListCellsJsonLine(std::FILE* out, const IListCtrl& list, int controlId) {
  QByteArray line = ListCellsJson(list, controlId);
  line += '\n';
  const bool written = std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out) ==
                       static_cast<std::size_t>(line.size());
  // The flush comes first in the expression so that it runs even after a short write.
  return std::fflush(out) == 0 && written;
}
