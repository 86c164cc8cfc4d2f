// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/GbkText.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace {

const char kEncoding[] = "GBK";

// One value per UTF-16 unit: what GBK makes of that unit on its own.
constexpr std::uint16_t kUnknown = 0;       // not looked at yet
constexpr std::uint16_t kNotHeld = 0xFFFF;  // GBK cannot hold it
constexpr std::uint16_t kWhole = 0xFFFE;    // bytes of a shape the table does not keep: the
                                            // text goes through the converter whole
// Otherwise one byte b is kept as b + 1 (1..0x100) and two bytes as lead << 8 | trail with
// a lead of at least 2, so the two ranges never meet.

std::atomic<std::uint16_t> g_units[0x10000];  // zero: every unit unknown

std::uint16_t LookUp(char16_t unit) {
  // Racing threads work out the same value, so relaxed order is enough.
  std::uint16_t v = g_units[unit].load(std::memory_order_relaxed);
  if (v != kUnknown) return v;
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    v = kWhole;  // half of a pair: only the whole text can say what GBK makes of it
  } else if (const std::optional<QByteArray> bytes = EncodeGbk(QStringView(&unit, 1)); !bytes) {
    v = kNotHeld;
  } else {
    const auto b0 = static_cast<std::uint8_t>(bytes->size() > 0 ? (*bytes)[0] : 0);
    const auto b1 = static_cast<std::uint8_t>(bytes->size() > 1 ? (*bytes)[1] : 0);
    if (bytes->size() == 1) v = static_cast<std::uint16_t>(b0 + 1);
    else if (bytes->size() == 2 && b0 >= 2 && (b0 << 8 | b1) < kWhole) v = static_cast<std::uint16_t>(b0 << 8 | b1);
    else v = kWhole;
  }
  g_units[unit].store(v, std::memory_order_relaxed);
  return v;
}

}  // namespace

std::optional<QByteArray> EncodeGbk(QStringView text) {
  // resetState() does not clear the error flag of Qt's ICU-backed GBK encoder, hence the
  // fresh pair.
  QStringEncoder encode(kEncoding);
  QStringDecoder decode(kEncoding);
  if (!encode.isValid() || !decode.isValid()) return std::nullopt;
  QByteArray encoded = encode.encode(text);
  if (encode.hasError() || QStringView(QString(decode.decode(encoded))) != text) return std::nullopt;
  return encoded;
}

qsizetype WriteGbk(std::initializer_list<QStringView> pieces, std::string_view then, QByteArray& out, qsizetype at) {
  qsizetype units = 0;
  for (QStringView piece : pieces) units += piece.size();
  const auto thenSize = static_cast<qsizetype>(then.size());
  auto makeRoom = [&](qsizetype need) {
    if (out.size() - at < need) out.resize(std::max(at + need, 2 * out.size()));
  };
  makeRoom(2 * units + thenSize);
  char* const begin = out.data() + at;
  char* end = begin;
  for (QStringView piece : pieces) {
    for (const char16_t unit : std::u16string_view(piece.utf16(), static_cast<std::size_t>(piece.size()))) {
      const std::uint16_t v = LookUp(unit);
      if (v == kNotHeld) return -1;
      if (v == kWhole) {
        QString whole;
        whole.reserve(units);
        for (QStringView p : pieces) whole += p;
        const std::optional<QByteArray> bytes = EncodeGbk(whole);
        if (!bytes) return -1;
        makeRoom(bytes->size() + thenSize);
        char* w = std::copy_n(bytes->constData(), bytes->size(), out.data() + at);
        w = std::copy_n(then.data(), thenSize, w);
        return w - out.constData();
      }
      if (v <= 0x100) {
        *end++ = static_cast<char>(v - 1);
      } else {
        *end++ = static_cast<char>(v >> 8);
        *end++ = static_cast<char>(v & 0xFF);
      }
    }
  }
  end = std::copy_n(then.data(), thenSize, end);
  return at + (end - begin);
}
