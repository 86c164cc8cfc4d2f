// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the fuzz targets: a check that stops the run on a broken invariant (libFuzzer
// keeps the input as a crash; the replay run fails), a small deterministic generator for
// choices derived from the input itself, and a scratch folder for the files a target writes.
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::fflush(stderr);                                                                 \
      __builtin_trap();                                                                    \
    }                                                                                      \
  } while (0)

namespace fuzz {

// splitmix64: the same seed always gives the same sequence.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::size_t Between(std::size_t lo, std::size_t hi) { return lo + static_cast<std::size_t>(Next() % (hi - lo + 1)); }

 private:
  std::uint64_t m_state;
};

// The answer text as FetchUrlText makes it from a body: up to the first zero byte, UTF-8
// with U+FFFD for bad sequences.
inline QString DecodeAnswer(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const void* nul = std::memchr(data, 0, size);
  const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
  return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
}

// The pieces of `data` between zero bytes (at most `max` pieces; the last takes the rest).
inline void SplitAtZero(const std::uint8_t* data, std::size_t size, std::size_t max,
                        const std::uint8_t** starts, std::size_t* sizes) {
  std::size_t piece = 0, begin = 0;
  for (std::size_t i = 0; i < max; ++i) starts[i] = data + size, sizes[i] = 0;
  for (std::size_t i = 0; i <= size && piece < max; ++i) {
    if (i == size || (data[i] == 0 && piece + 1 < max)) {
      starts[piece] = data + begin;
      sizes[piece] = i - begin;
      ++piece;
      begin = i + 1;
    }
  }
}

// One folder per process, on tmpfs when there is one (files are synced to disk),
// inside VENNOR_FUZZ_SCRATCH when set (scripts/fuzz removes that after a run: libFuzzer
// does not always end the process in a way that runs destructors).
inline const QString& ScratchDir() {
  static std::unique_ptr<QTemporaryDir> dir = [] {
    QString base = qEnvironmentVariable("VENNOR_FUZZ_SCRATCH");
    if (base.isEmpty()) {
      base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    }
    auto d = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vennor-fuzz-XXXXXX"));
    FUZZ_CHECK(d->isValid());
    return d;
  }();
  static const QString path = dir->path();
  return path;
}

}  // namespace fuzz
