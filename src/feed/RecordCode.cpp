// SPDX-License-Identifier: GPL-3.0-or-later
#include "feed/RecordCode.h"

#include <algorithm>
#include <cstring>

#include "feed/Wire.h"

RecordCodeDecoder::RecordCodeDecoder() : m_decoder("GBK", QStringConverter::Flag::Stateless) {}

void RecordCodeDecoder::Decode(const std::uint8_t* record, QString& code) {
  const auto* bytes = reinterpret_cast<const char*>(record);
  const std::size_t n = strnlen(bytes, PickRecord::kCodeBytes);
  if (std::all_of(bytes, bytes + n, [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
    // Code page 936 agrees with ASCII: no decoder, and no new buffer when the text is the same.
    const std::size_t len = std::min<std::size_t>(n, 6);
    const QLatin1StringView view(bytes, static_cast<qsizetype>(len));
    if (code == view) return;
    code.resize(static_cast<qsizetype>(len));
    QChar* d = code.data();
    for (std::size_t i = 0; i < len; ++i) d[i] = QLatin1Char(bytes[i]);
    return;
  }
  if (m_decoder.isValid()) {
    // A NUL after the bytes makes a cut-off lead byte come out as U+FFFD, not vanish.
    char terminated[PickRecord::kCodeBytes + 1] = {};
    std::memcpy(terminated, bytes, n);
    code = m_decoder(QByteArrayView(terminated, static_cast<qsizetype>(n + 1)));
    const qsizetype nul = code.indexOf(QChar(u'\0'));
    if (nul >= 0) code.truncate(nul);
  } else {
    code = QString::fromLatin1(bytes, static_cast<qsizetype>(n));
  }
  if (code.size() > 6) code.truncate(6);
}
