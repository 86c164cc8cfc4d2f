// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Numbers.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {
locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}
}  // namespace

double WToF(QStringView text) {
  // Only ASCII can take part in a number; the first other unit ends the prefix.
  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(std::min<qsizetype>(text.size(), 64)));
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u == 0 || u > 0x7f) break;
    ascii.push_back(static_cast<char>(u));
  }
  return strtod_l(ascii.c_str(), nullptr, CLocale());
}
