// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonText.h"

#include <charconv>
#include <cmath>

// Converts text to UTF-8 and escapes it byte by byte, and writes finite floats with std::to_chars,
// which takes no notice of the locale.
void AppendJsonString(std::string& out, const QString& text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text.toUtf8()) {
    // Where char is signed, the bytes of multi-byte characters are negative and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
}

void AppendJsonFloat(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
  }
}
