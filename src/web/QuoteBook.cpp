// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/QuoteBook.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/RegularFile.h"
#include "settings/Settings.h"
#include "web/Fetch.h"
#include "web/Fields.h"
#include "web/GbkText.h"

namespace {

const char kFileName[] = "CodeNameMap.txt";
const char kFileEncoding[] = "GBK";  // read here; written through GbkText
constexpr qsizetype kMinRecordLength = 32;

// Hands each stock record of a snapshot answer (a quoted piece of 32 characters or more) to
// `take`, as a view into `answer`.
template <typename Take>
void ForEachSnapshotRecord(const QString& answer, Take&& take, std::stop_token stop) {
  ForEachField(
      answer, u"\"",
      [&](QStringView piece) {
        if (piece.size() >= kMinRecordLength) take(piece);
        return true;
      },
      stop);
}

// The first N fields of `text` cut at `separator` (non-empty runs, as ForEachField gives
// them) into `fields`; returns how many it found. A plain walk: the fields wanted are short,
// and it ends after the last of them.
template <std::size_t N>
int FirstFields(QStringView text, char16_t separator, QStringView (&fields)[N]) {
  const char16_t* const s = text.utf16();
  const qsizetype n = text.size();
  int found = 0;
  qsizetype i = 0;
  while (found < static_cast<int>(N)) {
    while (i < n && s[i] == separator) ++i;
    if (i == n) break;
    const qsizetype start = i;
    while (i < n && s[i] != separator) ++i;
    fields[found++] = text.sliced(start, i - start);
  }
  return found;
}

}  // namespace

SnapshotConfig SnapshotConfig::FromSettings(const Settings& settings) {
  SnapshotConfig c;
  c.host = settings.Value(kSnapshotHost).trimmed();
  c.tokenFactor = settings.Integer(kSnapshotTokenFactor);
  c.gDivisor = settings.Integer(kSnapshotGDivisor);
  return c;
}

std::optional<QString> SnapshotUrl(const SnapshotConfig& config, std::int64_t firstMillis,
                                   std::int64_t secondMillis) {
  if (!IsUsableHost(config.host) || config.tokenFactor <= 0 || config.gDivisor <= 0) return std::nullopt;
  long long token = 0;
  if (__builtin_mul_overflow(static_cast<long long>(firstMillis), static_cast<long long>(config.tokenFactor),
                             &token)) {
    return std::nullopt;
  }
  const long long g = static_cast<long long>(secondMillis / config.gDivisor);
  return QStringLiteral("http://") + config.host +
         QStringLiteral("/EM_Quote2010NumericApplication/index.aspx?type=s&sortType=C&sortRule=-1"
                        "&pageSize=5000&page=1&jsName=quote_123&style=33&token=") +
         QString::number(token) + QStringLiteral("&_g=0.") + QString::number(g);
}

QStringList SnapshotRecords(const QString& answer, std::stop_token stop) {
  QStringList records;
  ForEachSnapshotRecord(answer, [&](QStringView record) { records.append(record.toString()); }, stop);
  return records;
}

QuoteBook::QuoteBook(SnapshotConfig config, QString directory, Clock& clock)
    : m_config(std::move(config)),
      m_filePath(QDir(directory.isEmpty() ? QStringLiteral(".") : directory).filePath(QString::fromLatin1(kFileName))),
      m_clock(clock) {}

std::optional<QString> QuoteBook::LookupName(const QString& code) const {
  MutexLock lock(m_lock);
  const std::optional<QStringView> name = m_book.Find(code);
  if (!name) return std::nullopt;
  return name->toString();
}

std::size_t QuoteBook::Size() const {
  MutexLock lock(m_lock);
  return m_book.Size();
}

QuoteBookCopy QuoteBook::Copy() const {
  MutexLock lock(m_lock);
  QuoteBookCopy copy;
  for (std::size_t i = 0; i < m_book.Size(); ++i) {
    const QuoteBookTable::Entry entry = m_book.At(i);
    copy.emplace_hint(copy.end(), entry.code.toString(), entry.name.toString());
  }
  return copy;
}

void QuoteBook::LoadFile() {
  MutexLock lock(m_lock);
  LoadFileLocked();
}

bool QuoteBook::LoadFileLocked(std::stop_token stop) {
  // Only a regular file is read: opening a FIFO would block until a writer came, and a
  // device or directory holds no table. Non-blocking, so the open itself cannot hang; the
  // type is checked on the opened descriptor, so nothing can be swapped in between.
  m_fileOverBounds = false;
  RegularFile opened = OpenRegularFile(m_filePath, O_RDONLY);
  if (!opened.Ok()) {
    if (opened.error != ENOENT) LogWarning(lcNames(), QStringLiteral("%1 not read: %2").arg(m_filePath, opened.problem));
    return true;
  }
  // Logs why the file is refused; true, for m_fileOverBounds (set here, under the lock).
  auto refuse = [&](const QString& why) {
    LogWarning(lcNames(), QStringLiteral("%1 not read: %2").arg(m_filePath, why));
    return true;
  };
  // Far above a real table (some 5,000 lines of a few dozen bytes): a file past the size bound
  // is not read at all, so a huge or sparse file costs neither memory nor time.
  if (opened.size > kMaxCodeNameFileBytes)
    return m_fileOverBounds = refuse(QStringLiteral("%1 bytes, over the %2 the file may have").arg(opened.size).arg(kMaxCodeNameFileBytes));
  QFile file;
  if (!file.open(opened.fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  opened.fd.Release();
  QStringDecoder decode(kFileEncoding);
  if (!decode.isValid()) return true;
  // GBK trail bytes never take the values of CR or LF, so the bytes can be cut into lines
  // before decoding. What a cut-short load read still goes in.
  QuoteBookTable::Batch batch;
  std::size_t lines = 0;
  std::int64_t total = 0;
  bool whole = true;
  // The numbers of the lines skipped as too long, for one log line at the end; the first few
  // are named, the rest counted.
  constexpr std::size_t kNamedLongLines = 5;
  QStringList longLines;
  std::size_t longLineCount = 0;
  while (!file.atEnd()) {
    if ((++lines & 1023) == 0 && stop.stop_requested()) {
      whole = false;
      break;
    }
    // Room for a longest line with its CR LF and a little more: a piece that ends without
    // LF before the end of the file is part of a line that is too long.
    QByteArray line = file.readLine(kMaxCodeNameLineBytes + 8);
    total += line.size();
    bool lineEnd = line.endsWith('\n');
    if (lineEnd) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    const bool tooLong = line.size() > kMaxCodeNameLineBytes || (!lineEnd && !file.atEnd());
    // The rest of a line that is too long is read in pieces and dropped, up to its LF.
    while (!lineEnd && !file.atEnd()) {
      const QByteArray rest = file.readLine(kMaxCodeNameLineBytes + 8);
      total += rest.size();
      lineEnd = rest.endsWith('\n');
      if (total > kMaxCodeNameFileBytes) break;
    }
    if (total > kMaxCodeNameFileBytes)
      return m_fileOverBounds = refuse(QStringLiteral("it grew past the %1 bytes the file may have").arg(kMaxCodeNameFileBytes));
    // One line no real table holds costs that line alone: the entries around it stay.
    if (tooLong) {
      if (longLineCount++ < kNamedLongLines) longLines.append(QString::number(lines));
      continue;
    }
    const QString text = decode.decode(line);
    decode.resetState();
    QStringView fields[2];
    if (FirstFields(text, u',', fields) < 2) continue;
    batch.Add(fields[0], fields[1]);
  }
  if (longLineCount > 0) {
    QString which = longLines.join(QStringLiteral(", "));
    const std::size_t named = static_cast<std::size_t>(longLines.size());
    if (longLineCount > named) which += QStringLiteral(" and %1 more").arg(longLineCount - named);
    LogWarning(lcNames(), QStringLiteral("%1: %2 %3 skipped, over %4 bytes long; the other lines are read")
                              .arg(m_filePath, longLineCount == 1 ? QStringLiteral("line") : QStringLiteral("lines"), which)
                              .arg(kMaxCodeNameLineBytes));
  }
  m_book.Merge(batch);
  return whole;
}

void QuoteBook::RewriteFileLocked(std::stop_token stop) {
  // Only a regular file (or none) is replaced: a FIFO, device or directory there is left.
  struct stat st {};
  if (::stat(QFile::encodeName(m_filePath).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  // Whether the converters exist is settled for the life of the process: asked once.
  static const bool converters = QStringEncoder(kFileEncoding).isValid() && QStringDecoder(kFileEncoding).isValid();
  if (!converters) return;
  // A file past the bounds may still hold names someone wants: an empty table (the snapshot
  // failed too) gains nothing by replacing it.
  if (m_fileOverBounds && m_book.Empty()) {
    LogWarning(lcNames(), QStringLiteral("%1 not rewritten: the snapshot brought no names to put in its place").arg(m_filePath));
    return;
  }
  QByteArray bytes;
  qsizetype size = 0;
  for (std::size_t i = 0; i < m_book.Size(); ++i) {
    if (((i + 1) & 1023) == 0 && stop.stop_requested()) return;
    const auto [code, name] = m_book.At(i);
    // The table holds no line break (its entries are cleaned as they enter). A character GBK
    // lacks (U+FFFD, which stands for a cleaned one, among them) would come back as
    // something else: such entries stay in memory but not in the file. The comma between
    // code and name splits no pair, so the two are written apart.
    qsizetype end = WriteGbk(code, ",", bytes, size);
    if (end >= 0) end = WriteGbk(name, "\r\n", bytes, end);
    if (end >= 0) size = end;
  }
  bytes.truncate(size);
  // Replaced whole through the one writer: the file holds either the old or the new whole
  // table. Where the folder takes no new file but the file itself is writable, it is
  // rewritten in its place, as a plain rewrite would, once the room for it is reserved.
  FileWriteOptions options;
  options.inPlaceWhenFolderRefuses = true;
  const FileWriteResult written = WriteFileWhole(m_filePath, bytes, options);
  if (written.Ok()) {
    LogInfo(lcNames(), QStringLiteral("%1 rewritten: %2 entries, %3 bytes").arg(m_filePath).arg(m_book.Size()).arg(bytes.size()));
  } else {
    LogWarning(lcNames(), QStringLiteral("%1 not rewritten: %2").arg(m_filePath, written.problem));
  }
}

void QuoteBook::RefreshQuoteBook(bool refresh, std::stop_token stop) {
  try {
    {
      MutexLock lock(m_lock);
      // A load cut short by the stop is not followed by a rewrite, which would drop the
      // entries it did not reach.
      if (!LoadFileLocked(stop)) return;
      if (!refresh && !m_book.Empty()) return;
    }

    // Two separate readings of the clock, the first for the token.
    const std::int64_t first = NowMillis(m_clock);
    const std::int64_t second = NowMillis(m_clock);
    QString answer;
    if (const std::optional<QString> url = SnapshotUrl(m_config, first, second)) {
      const FetchResult result = FetchUrlText(*url, answer, stop, kSnapshotBodyLimit);
      if (result.error != FetchError::Stopped && !result.Ok())
        LogWarning(lcNames(), QStringLiteral("snapshot: %1").arg(DescribeFetch(result)));
    } else {
      LogWarning(lcNames(), QStringLiteral("snapshot not requested: SnapshotHost, SnapshotTokenFactor or SnapshotGDivisor unusable"));
    }
    ApplySnapshotAnswer(answer, stop);
  } catch (...) {
    // Out of memory while building a table: the call ends without effect on the file.
  }
}

void QuoteBook::ApplySnapshotAnswer(const QString& answer, std::stop_token stop) {
  try {
    // Cut outside the lock, so that a large answer keeps the renderer from its names only
    // while the entries go in.
    QuoteBookTable::Batch batch;
    ForEachSnapshotRecord(
        answer,
        [&](QStringView record) {
          // Fields 0 to 2 are all a record needs: the cut ends after the third.
          QStringView fields[3];
          const int found = FirstFields(record, u',', fields);
          if (stop.stop_requested() || found < 3) return;
          // Far longer than any real code or name: not a stock record.
          if (fields[1].size() > kMaxSnapshotCodeLength || fields[2].size() > kMaxSnapshotNameLength) return;
          batch.Add(fields[1], fields[2]);
        },
        stop);

    MutexLock lock(m_lock);
    if (!stop.stop_requested()) m_book.Merge(batch);
    RewriteFileLocked(stop);
  } catch (...) {
    // Out of memory while building a table: the call ends without effect on the file.
  }
}
