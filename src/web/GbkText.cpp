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

// Works out and keeps what GBK makes of a unit not looked at yet. Racing threads work out
// the same value, so relaxed order is enough. Out of line: it runs once per unit met.
[[gnu::noinline]] std::uint16_t Fill(char16_t unit) {
  std::uint16_t v = kUnknown;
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

std::uint16_t LookUp(char16_t unit) {
  const std::uint16_t v = g_units[unit].load(std::memory_order_relaxed);
  return v != kUnknown ? v : Fill(unit);
}

// Makes `out` hold at least `need` bytes from `at` on, doubling its size when it grows.
void MakeRoom(QByteArray& out, qsizetype at, qsizetype need) {
  if (out.size() - at < need) out.resize(std::max(at + need, 2 * out.size()));
}

// WriteGbk for a text the unit table cannot write: through the converter whole. Out of
// line, so that the common case stays a short loop.
[[gnu::noinline]] qsizetype WriteThroughConverter(QStringView text, std::string_view then, QByteArray& out, qsizetype at) {
  const std::optional<QByteArray> bytes = EncodeGbk(text);
  if (!bytes) return -1;
  const auto thenSize = static_cast<qsizetype>(then.size());
  MakeRoom(out, at, bytes->size() + thenSize);
  char* end = std::copy_n(bytes->constData(), bytes->size(), out.data() + at);
  end = std::copy_n(then.data(), thenSize, end);
  return end - out.constData();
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

qsizetype WriteGbk(QStringView text, std::string_view then, QByteArray& out, qsizetype at) {
  const auto thenSize = static_cast<qsizetype>(then.size());
  MakeRoom(out, at, 2 * text.size() + thenSize);
  char* end = out.data() + at;
  for (const char16_t unit : std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size()))) {
    const std::uint16_t v = LookUp(unit);
    if (v <= 0x100) {
      *end++ = static_cast<char>(v - 1);
    } else if (v < kWhole) {
      *end++ = static_cast<char>(v >> 8);
      *end++ = static_cast<char>(v & 0xFF);
    } else if (v == kNotHeld) {
      return -1;
    } else {
      return WriteThroughConverter(text, then, out, at);
    }
  }
  for (const char byte : then) *end++ = byte;  // a few bytes: a loop, not a call
  return end - out.constData();
}
