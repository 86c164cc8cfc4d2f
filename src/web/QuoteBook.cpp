#include "web/QuoteBook.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string_view>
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

// The GBK bytes of `line`, or nothing when GBK cannot hold it: the encoder reports an error
// or the bytes decode to other text. A fresh converter pair each time: resetState() does not
// clear the error flag of Qt's ICU-backed GBK encoder.
std::optional<QByteArray> EncodeGbk(QStringView line) {
  QStringEncoder encode(kFileEncoding);
  QStringDecoder decode(kFileEncoding);
  QByteArray encoded = encode.encode(line);
  if (encode.hasError() || QStringView(QString(decode.decode(encoded))) != line) return std::nullopt;
  return encoded;
}

// A run of file lines: `text` holds them one after another, each with its CR LF; line i is
// text[starts[i], starts[i + 1] - 2).
struct LineRun {
  QString text;
  std::vector<qsizetype> starts{0};
  std::size_t Count() const { return starts.size() - 1; }
  void Add(const QString& code, const QString& name) {
    text += code;
    text += QLatin1Char(',');
    text += name;
    text += QLatin1String("\r\n");
    starts.push_back(text.size());
  }
  void Clear() {
    text.clear();
    starts.resize(1);
  }
};

// Appends to `out` the GBK form of lines [first, first + count) of `run` that GBK holds, each
// with its CR LF. The lines are encoded together and only split when some line among them is
// lossy: GBK is stateless, so the bytes of several lines are those of each one after another,
// and their text comes back whole exactly when every line does (no line holds CR or LF, so
// the line ends line up). A lossy line is thus found in a few encodes instead of costing
// every line a converter pair of its own.
void AppendGbkLines(const LineRun& run, std::size_t first, std::size_t count, QByteArray& out) {
  constexpr std::size_t kOneByOne = 8;  // a failed group this small goes line by line
  if (count == 0) return;
  const QStringView text(run.text);
  if (count > 1) {
    const qsizetype from = run.starts[first];
    if (std::optional<QByteArray> encoded = EncodeGbk(text.sliced(from, run.starts[first + count] - from))) {
      out += *encoded;
      return;
    }
  }
  if (count <= kOneByOne) {
    for (std::size_t i = first; i < first + count; ++i) {
      const qsizetype from = run.starts[i];
      if (std::optional<QByteArray> encoded = EncodeGbk(text.sliced(from, run.starts[i + 1] - 2 - from))) {
        out += *encoded;
        out += "\r\n";
      }
    }
    return;
  }
  AppendGbkLines(run, first, count / 2, out);
  AppendGbkLines(run, first + count / 2, count - count / 2, out);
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
  ForEachSnapshotRecord(answer, [&](QStringView record) { records.append(record.toString()); }, stop);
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
  LineRun run;  // encoded a few hundred lines at a time, so that the run text stays small
  constexpr std::size_t kRunLines = 256;
  std::size_t visited = 0;
  for (const auto& [code, name] : m_book) {
    if ((++visited & 1023) == 0 && stop.stop_requested()) return;
    // A line break would split the entry on reload; a character GBK lacks would come back as
    // something else. Such entries stay in memory but not in the file.
    if (HasLineBreak(code) || HasLineBreak(name)) continue;
    run.Add(code, name);
    if (run.Count() == kRunLines) {
      AppendGbkLines(run, 0, run.Count(), bytes);
      run.Clear();
    }
  }
  AppendGbkLines(run, 0, run.Count(), bytes);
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
    ForEachSnapshotRecord(
        answer,
        [&](QStringView record) {
          // Fields 0 to 2 are all a record needs: the cut ends after the third.
          QStringView fields[3];
          int found = 0;
          ForEachField(
              record, u",",
              [&](QStringView field) {
                fields[found++] = field;
                return found < 3;
              },
              stop);
          if (stop.stop_requested() || found < 3) return;
          // Far longer than any real code or name: not a stock record.
          if (fields[1].size() > kMaxSnapshotCodeLength || fields[2].size() > kMaxSnapshotNameLength) return;
          entries.emplace_back(fields[1].toString(), fields[2].toString());
        },
        stop);

    // In key order, each insert starts at the place the last one ended: a few compares each
    // instead of a walk down the tree. Stable, so that of two records with one code the first
    // still wins; positions are sorted, not the entries, which are dearer to move.
    auto units = [](const QString& s) {
      return std::u16string_view(reinterpret_cast<const char16_t*>(s.constData()), static_cast<std::size_t>(s.size()));
    };
    std::vector<std::uint32_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return units(entries[a].first) < units(entries[b].first); });

    MutexLock lock(m_lock);
    std::size_t inserted = 0;
    auto hint = m_book.begin();
    for (const std::uint32_t i : order) {
      if ((++inserted & 1023) == 0 && stop.stop_requested()) break;
      hint = std::next(m_book.try_emplace(hint, std::move(entries[i].first), std::move(entries[i].second)));
    }
    RewriteFileLocked(stop);
  } catch (...) {
    // Out of memory while building a table: the call ends without effect on the file.
  }
}
