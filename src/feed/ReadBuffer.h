// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bytes taken from a byte stream and not yet cut into frames (muduo's Buffer, reduced to what
// the receive path needs): each fill takes whatever the source has, up to the capacity, and
// reads of exact sizes are cut across fills, so the same bytes give the same frames however
// the stream is split. One thread at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t capacity) : m_capacity(capacity), m_bytes(new std::uint8_t[capacity]) {}

  // Copies exactly `length` bytes to `dst`. Whenever the buffer is empty it calls
  // `fill(buffer, capacity)`, which returns how many bytes it put there (> 0), or 0 or less
  // when the stream has ended or failed; ReadExact then returns false, and the bytes it had
  // copied of this read are not given back.
  template <typename Fill>
  bool ReadExact(std::uint8_t* dst, std::size_t length, Fill&& fill) {
    while (length > 0) {
      if (m_begin == m_end) {
        const long got = fill(m_bytes.get(), m_capacity);
        if (got <= 0) return false;
        m_begin = 0;
        m_end = std::min(static_cast<std::size_t>(got), m_capacity);
      }
      const std::size_t take = std::min(length, m_end - m_begin);
      std::memcpy(dst, m_bytes.get() + m_begin, take);
      m_begin += take;
      dst += take;
      length -= take;
    }
    return true;
  }

  // Drops what is buffered (the bytes of a connection that has gone).
  void Clear() { m_begin = m_end = 0; }
  std::size_t Buffered() const { return m_end - m_begin; }

 private:
  const std::size_t m_capacity;
  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};
