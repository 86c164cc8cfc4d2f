/*
 * Turns a list control's cells into one compact JSON object, an array of rows whose cells are
 * [text, text colour, background colour], and writes it as a single line, which line breaks inside
 * a text cannot split because control characters are escaped.
 */
#include "lists/ListJson.h"

namespace {

void AppendJsonString(QByteArray& out, const QString& text) {
  out += '"';
  // toUtf8 replaces a lone surrogate, so the output is always valid UTF-8.
  for (const char ch : text.toUtf8()) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
    // control characters below.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

QByteArray ListCellsJson(const IListCtrl& list, int controlId) {
  QByteArray out;
  out.reserve(64 + list.GetItemCount() * list.GetColumnCount() * 32);
  out += "{\"type\":\"render\",\"list\":";
  out += QByteArray::number(controlId);
  out += ",\"cells\":[";
  for (int r = 0; r < list.GetItemCount(); ++r) {
    if (r > 0) out += ',';
    out += '[';
    for (int c = 0; c < list.GetColumnCount(); ++c) {
      if (c > 0) out += ',';
      out += '[';
      AppendJsonString(out, list.GetItemText(r, c));
      out += ",\"";
      out += ColorHex(list.GetItemTextColor(r, c)).toLatin1();
      out += "\",\"";
      out += ColorHex(list.GetItemBkColor(r, c)).toLatin1();
      out += "\"]";
    }
    out += ']';
  }
  out += "]}";
  return out;
}

bool WriteListCellsJsonLine(std::FILE* out, const IListCtrl& list, int controlId) {
  QByteArray line = ListCellsJson(list, controlId);
  line += '\n';
  const bool written = std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out) ==
                       static_cast<std::size_t>(line.size());
  // The flush comes first so that it runs even after a short write; a full disk may show only
  // there.
  return std::fflush(out) == 0 && written;
}
