// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The quote book: the table of stock names by code, with its lock and its file
// CodeNameMap.txt, and the full-market snapshot (the download) that fills it.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"
#include "web/QuoteBookTable.h"

class Settings;

// Stock code -> stock name, a copy of the quote book's table (QuoteBook::Copy).
// Ordinal (code unit) key order; entries are only ever added.
using QuoteBookCopy = std::map<QString, QString>;

// What the snapshot request needs from the settings. Any thread (plain value).
struct SnapshotConfig {
  QString host;                // "name" or "name:port"; empty means no request
  std::int64_t tokenFactor = 0;  // multiplies the first clock reading; must be positive
  std::int64_t gDivisor = 0;     // divides the second clock reading; must be positive

  // Reads SnapshotHost, SnapshotTokenFactor and SnapshotGDivisor. A missing or malformed
  // constant reads as 0 (no request). Any thread.
  static SnapshotConfig FromSettings(const Settings& settings);
};

// The snapshot URL for two clock readings, or nothing when the configuration cannot make a
// request (empty host, a constant that is not positive, a token product beyond int64).
// Any thread.
std::optional<QString> SnapshotUrl(const SnapshotConfig& config, std::int64_t firstMillis,
                                   std::int64_t secondMillis);

// The stock records of a snapshot answer: the double-quoted pieces of 32 characters or more,
// in order. Once `stop` is requested it ends early with the records so far. Any thread.
QStringList SnapshotRecords(const QString& answer, std::stop_token stop = {});

// A record's code and name longer than these are no real stock's: such a record is skipped.
constexpr qsizetype kMaxSnapshotCodeLength = 10;
constexpr qsizetype kMaxSnapshotNameLength = 32;

// CodeNameMap.txt larger than this is not read at all: one line in the log, and the next
// rewrite replaces it.
constexpr std::int64_t kMaxCodeNameFileBytes = 64 * 1024 * 1024;
// A line longer than this (its line end not counted) is skipped like one with fewer than two
// fields, and the log names it; the other lines are read.
constexpr qsizetype kMaxCodeNameLineBytes = 4096;

// The table (QuoteBookTable), the quote-book lock and the code-name file. No network request runs
// under the lock, and the lock is never held across another lock.
class QuoteBook {
 public:
  // `directory` holds CodeNameMap.txt; empty means the current directory. `clock` stamps the
  // snapshot requests and must outlive the book. Any thread.
  explicit QuoteBook(SnapshotConfig config, QString directory = {}, Clock& clock = SystemClock());
  QuoteBook(const QuoteBook&) = delete;
  QuoteBook& operator=(const QuoteBook&) = delete;

  // Worker threads (any thread but the UI thread: it blocks for the fetch). May run on two
  // threads at once. Loads the file into the book (insert-if-absent); when `refresh` is false
  // and the book is not empty, stops there. Otherwise fetches the snapshot, adds the codes the
  // book lacks and rewrites the file whole (also when the fetch brought nothing, except over
  // a file past the size bound above that the load refused while the book stays empty). A stop
  // request aborts the fetch, which then counts as failed; one that cuts the load short
  // ends the call without a rewrite. The snapshot body may be kSnapshotBodyLimit at most.
  void RefreshQuoteBook(bool refresh, std::stop_token stop = {});

  // The steps after the fetch, on the fetched `answer` (empty when the fetch failed): adds
  // the codes of its records that the book lacks and rewrites the file whole. Any thread;
  // takes the quote-book lock. RefreshQuoteBook ends with it. Once `stop` is requested it
  // takes no further records, and a rewrite of a large book ends early (the file then
  // keeps the table it held). A record whose code is over 10 or name over 32 characters
  // is skipped like one with fewer than three fields.
  void ApplySnapshotAnswer(const QString& answer, std::stop_token stop = {});

  // Only the load: reads CodeNameMap.txt into the book (insert-if-absent); no fetch, no
  // rewrite. Anything but a regular file at the path, and a file past the size bound above,
  // counts as a file that cannot be read (the log names it). Every program that reads the
  // file reads it through this load.
  // Any thread; takes the quote-book lock.
  void LoadFile();

  // Any thread. The name held for `code`, or nothing. Takes the quote-book lock.
  std::optional<QString> LookupName(const QString& code) const;
  // Any thread. Number of entries. Takes the quote-book lock.
  std::size_t Size() const;
  // Any thread. A copy of the whole book. Takes the quote-book lock.
  QuoteBookCopy Copy() const;

  // Any thread. Full path of CodeNameMap.txt.
  QString FilePath() const { return m_filePath; }

 private:
  // REQUIRES: m_lock held. False when `stop` cut the load short.
  bool LoadFileLocked(std::stop_token stop = {}) REQUIRES(m_lock);
  // REQUIRES: m_lock held. Once `stop` is requested, a rewrite of a large book ends early
  // and the file keeps the table it held.
  void RewriteFileLocked(std::stop_token stop = {}) REQUIRES(m_lock);

  const SnapshotConfig m_config;
  const QString m_filePath;
  Clock& m_clock;
  mutable Mutex m_lock;  // the quote-book lock
  QuoteBookTable m_book GUARDED_BY(m_lock);
  bool m_fileOverBounds GUARDED_BY(m_lock) = false;  // the last load refused the file as too large
  // The code-name file is only touched with m_lock held (load and rewrite).
};
