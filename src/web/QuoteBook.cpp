#include "web/QuoteBook.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "settings/Settings.h"
#include "web/Fetch.h"
#include "web/Fields.h"

namespace {

const char kFileName[] = "CodeNameMap.txt";
const char kFileEncoding[] = "GBK";
constexpr qsizetype kMinRecordLength = 32;

bool HasLineBreak(const QString& s) {
  return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

}  // namespace

SnapshotConfig SnapshotConfig::FromSettings(const Settings& settings) {
  SnapshotConfig c;
  c.host = settings.Value(QString::fromLatin1(kSnapshotHost)).trimmed();
  c.tokenFactor = settings.Integer(QString::fromLatin1(kSnapshotTokenFactor), 1, std::numeric_limits<std::int64_t>::max(), 0);
  c.gDivisor = settings.Integer(QString::fromLatin1(kSnapshotGDivisor), 1, std::numeric_limits<std::int64_t>::max(), 0);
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
  for (QString& piece : SplitFields(answer, QStringLiteral("\""), stop)) {
    if (piece.size() >= kMinRecordLength) records.append(std::move(piece));
  }
  return records;
}

QuoteBookStore::QuoteBookStore(SnapshotConfig config, QString directory)
    : m_config(std::move(config)),
      m_filePath(QDir(directory.isEmpty() ? QStringLiteral(".") : directory).filePath(QString::fromLatin1(kFileName))) {}

std::optional<QString> QuoteBookStore::LookupName(const QString& code) const {
  MutexLock lock(m_lock);
  auto it = m_book.find(code);
  if (it == m_book.end()) return std::nullopt;
  return it->second;
}

std::size_t QuoteBookStore::Size() const {
  MutexLock lock(m_lock);
  return m_book.size();
}

QuoteBook QuoteBookStore::Snapshot() const {
  MutexLock lock(m_lock);
  return m_book;
}

void QuoteBookStore::LoadFile() {
  MutexLock lock(m_lock);
  LoadFileLocked();
}

bool QuoteBookStore::LoadFileLocked(std::stop_token stop) {
  // Only a regular file is read: opening a FIFO would block until a writer came, and a
  // device or directory holds no table. Non-blocking, so the open itself cannot hang; the
  // type is checked on the opened descriptor, so nothing can be swapped in between.
  const QByteArray path = QFile::encodeName(m_filePath);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return true;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return true;
  }
  QStringDecoder decode(kFileEncoding);
  if (!decode.isValid()) return true;
  // GBK trail bytes never take the values of CR or LF, so the bytes can be cut into lines
  // before decoding.
  std::size_t lines = 0;
  while (!file.atEnd()) {
    if ((++lines & 1023) == 0 && stop.stop_requested()) return false;
    QByteArray line = file.readLine();
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    const QStringList fields = SplitFields(decode.decode(line), QStringLiteral(","));
    decode.resetState();
    if (fields.size() < 2) continue;
    m_book.try_emplace(fields[0], fields[1]);
  }
  return true;
}

void QuoteBookStore::RewriteFileLocked(std::stop_token stop) {
  // Only a regular file (or none) is replaced: a FIFO, device or directory there is left.
  struct stat st {};
  if (::stat(QFile::encodeName(m_filePath).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  if (!QStringEncoder(kFileEncoding).isValid() || !QStringDecoder(kFileEncoding).isValid()) return;
  QByteArray bytes;
  std::size_t visited = 0;
  for (const auto& [code, name] : m_book) {
    if ((++visited & 1023) == 0 && stop.stop_requested()) return;
    // A line break would split the entry on reload; a character GBK lacks would come back as
    // something else. Such entries stay in memory but not in the file.
    if (HasLineBreak(code) || HasLineBreak(name)) continue;
    const QString line = code + QLatin1Char(',') + name;
    // A fresh converter pair per entry: resetState() does not clear the error flag of Qt's
    // ICU-backed GBK encoder, so one unencodable name would drop every later entry.
    QStringEncoder encode(kFileEncoding);
    QStringDecoder decode(kFileEncoding);
    QByteArray encoded = encode.encode(line);
    const bool lossy = encode.hasError() || decode.decode(encoded) != line;
    if (lossy) continue;
    bytes += encoded;
    bytes += "\r\n";
  }
  // Written to a temporary file beside it and renamed over it: the file always holds either
  // the old or the new whole table. Where the folder takes no new file but the file itself
  // is writable, it is overwritten in place instead, as a plain rewrite would.
  // Unbuffered, so that a short write shows in write()'s count: a failed buffered flush does
  // not stop QSaveFile::commit from renaming a cut-off file into place.
  QSaveFile file(m_filePath);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    LogLine("names", QStringLiteral("%1 not rewritten: %2").arg(m_filePath, file.errorString()));
    return;
  }
  if (file.write(bytes) != bytes.size() || !file.flush()) file.cancelWriting();
  if (file.commit()) {
    LogLine("names", QStringLiteral("%1 rewritten: %2 entries, %3 bytes").arg(m_filePath).arg(m_book.size()).arg(bytes.size()));
  } else {
    LogLine("names", QStringLiteral("%1 not rewritten: %2").arg(m_filePath, file.errorString()));
  }
}

void QuoteBookStore::RefreshQuoteBook(bool refresh, std::stop_token stop) {
  try {
    {
      MutexLock lock(m_lock);
      // A load cut short by the stop is not followed by a rewrite, which would drop the
      // entries it did not reach.
      if (!LoadFileLocked(stop)) return;
      if (!refresh && !m_book.empty()) return;
    }

    // Two separate readings of the clock, the first for the token.
    const std::int64_t first = NowMillis();
    const std::int64_t second = NowMillis();
    QString answer;
    if (const std::optional<QString> url = SnapshotUrl(m_config, first, second)) {
      const FetchResult result = FetchUrlText(*url, answer, stop, kSnapshotBodyLimit);
      if (result.error != FetchError::Stopped && (!result.Ok() || result.httpStatus >= 400))
        LogLine("names", QStringLiteral("snapshot: %1").arg(DescribeFetch(result)));
    } else {
      LogLine("names", QStringLiteral("snapshot not requested: SnapshotHost, SnapshotTokenFactor or SnapshotGDivisor unusable"));
    }
    ApplySnapshotAnswer(answer, stop);
  } catch (...) {
    // Out of memory while building a table: the call ends without effect on the file.
  }
}

void QuoteBookStore::ApplySnapshotAnswer(const QString& answer, std::stop_token stop) {
  try {
    // Cut outside the lock, so that a large answer keeps the renderer from its names only
    // while the entries go in.
    std::vector<std::pair<QString, QString>> entries;
    for (const QString& record : SnapshotRecords(answer, stop)) {
      const QStringList fields = SplitFields(record, QStringLiteral(","), stop);
      if (stop.stop_requested()) break;
      if (fields.size() < 3) continue;
      // Far longer than any real code or name: not a stock record.
      if (fields[1].size() > kMaxSnapshotCodeLength || fields[2].size() > kMaxSnapshotNameLength) continue;
      entries.emplace_back(fields[1], fields[2]);
    }

    MutexLock lock(m_lock);
    std::size_t inserted = 0;
    for (auto& [code, name] : entries) {
      if ((++inserted & 1023) == 0 && stop.stop_requested()) break;
      m_book.try_emplace(std::move(code), std::move(name));
    }
    RewriteFileLocked(stop);
  } catch (...) {
    // Out of memory while building a table: the call ends without effect on the file.
  }
}
