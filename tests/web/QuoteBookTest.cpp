// SPDX-License-Identifier: GPL-3.0-or-later
// QuoteBook: the snapshot request, the record rules and CodeNameMap.txt, against a
// snapshot endpoint served on loopback and real files in a temporary directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include "settings/Settings.h"
#include "support/Files.h"
#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"
#include "web/Fetch.h"
#include "web/Fields.h"
#include "web/QuoteBook.h"

namespace {

using namespace std::chrono_literals;

const char kSnapshotPath[] = "/EM_Quote2010NumericApplication/index.aspx";

// Expected file bytes come from Qt's own converter. Its error state is dropped with the encoder,
// so pass only text that GBK can hold.
QByteArray Gbk(const QString& s) {
  QStringEncoder encode("GBK");
  return encode.encode(s);
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// One quoted stock record "<market>,<code>,<name>,..." padded with digits to `length`.
QString Record(const QString& code, const QString& name, qsizetype length = 48) {
  // Lengths count UTF-16 units. For code 600031 and name N this fixed part is 17 units, so a
  // length of 31 adds 14 sevens. They extend the last field and bring in no comma or quote, so the
  // field count stays the same. A fixed part already longer than the length is not cut.
  QString r = QStringLiteral("1,") + code + QLatin1Char(',') + name + QStringLiteral(",10.00,");
  while (r.size() < length) r += QLatin1Char('7');
  return r;
}

// Puts each record in quotes, the marks at which an answer is taken apart. The head is 21 units,
// the tail 10 and the comma between two records 1, all below the 32 units a record needs, so none
// of them can pass for a record. A longer head would turn up as an extra one.
QString Answer(const QStringList& records) {
  QString out = QStringLiteral("var quote_123={rank:[");
  for (qsizetype i = 0; i < records.size(); ++i) {
    if (i) out += QLatin1Char(',');
    out += QLatin1Char('"') + records[i] + QLatin1Char('"');
  }
  return out + QStringLiteral("],pages:1}");
}

class QuoteBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFetch();
    ASSERT_TRUE(m_dir.isValid());
    // The route has to be registered before Start(). The pattern is a regular expression matched
    // against the path without the query, hence the escaped dot.
    m_http.Server().Get(R"(/EM_Quote2010NumericApplication/index\.aspx)",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(m_mutex);
                          // Counts requests that arrive, not refreshes, so a refresh that sends
                          // nothing leaves the number as it was.
                          ++m_requests;
                          m_target = req.target;
                          res.set_content(m_answer.toStdString(), "application/javascript");
                        });
    ASSERT_TRUE(m_http.Start());
  }

  SnapshotConfig Config(std::int64_t factor = 3, std::int64_t divisor = 7) const {
    return SnapshotConfig{QString::fromStdString(m_http.HostPort()), factor, divisor};
  }
  void Serve(const QString& answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  int Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  QString FilePath() const { return m_dir.filePath(QStringLiteral("CodeNameMap.txt")); }
  void WriteFile(const QByteArray& bytes) const { testsupport::WriteBytes(FilePath(), bytes); }
  QByteArray ReadFile() const { return testsupport::ReadBytes(FilePath()); }
  // The file text a rewrite of `book` gives.
  static QByteArray FileBytes(const QuoteBookCopy& book) {
    QString text;
    for (const auto& [code, name] : book) text += code + QLatin1Char(',') + name + QStringLiteral("\r\n");
    return Gbk(text);
  }

  QTemporaryDir m_dir;
  testsupport::LoopbackHttpServer m_http;
  std::mutex m_mutex;
  QString m_answer;       // guarded by m_mutex
  int m_requests = 0;     // guarded by m_mutex
  std::string m_target;   // guarded by m_mutex
};

// The token is the first reading times the factor: 1700000000123 * 3 = 5100000000369. The digits
// after "0." are the whole quotient of the second reading: 1700000000456 / 7 = 242857142922,
// remainder dropped. Different readings show that the two are not mixed up.
TEST(SnapshotUrlTest, ExactTextFromTwoReadings) {
  const SnapshotConfig config{QStringLiteral("quote.example:8081"), 3, 7};
  const std::optional<QString> url = SnapshotUrl(config, 1700000000123, 1700000000456);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, QStringLiteral("http://quote.example:8081/EM_Quote2010NumericApplication/index.aspx"
                                 "?type=s&sortType=C&sortRule=-1&pageSize=5000&page=1&jsName=quote_123&style=33"
                                 "&token=5100000000369&_g=0.242857142922"));
}

TEST(SnapshotUrlTest, UnusableConfigurationMakesNoUrl) {
  // Half the 64-bit maximum is 4611686018427387903. Times 3 it overflows, while times 2 it is
  // 9223372036854775806, one below the maximum.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
  const struct {
    const char* name;
    SnapshotConfig config;
    std::int64_t first;
  } cases[] = {
      {"empty_host", {QString(), 3, 7}, 1000},
      {"zero_factor", {QStringLiteral("h"), 0, 7}, 1000},
      {"negative_factor", {QStringLiteral("h"), -3, 7}, 1000},
      {"zero_divisor", {QStringLiteral("h"), 3, 0}, 1000},
      {"token_overflows", {QStringLiteral("h"), 3, 7}, big},
      // The host check of every web host: a setting cannot reshape the URL.
      {"host_with_path", {QStringLiteral("h/evil?x="), 3, 7}, 1000},
      {"host_with_user", {QStringLiteral("user@h"), 3, 7}, 1000},
      {"host_with_fragment", {QStringLiteral("h#"), 3, 7}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(SnapshotUrl(c.config, c.first, 1000).has_value());
  }
  // The same large reading with factor 2 still fits, so the refusal above comes from the overflow
  // and not from the size of the reading.
  EXPECT_TRUE(SnapshotUrl({QStringLiteral("h"), 2, 7}, big, 1000).has_value());
}

// Text that is not a plain positive whole number reads as 0, including a negative value, an
// exponent form and a number too large for 64 bits; blanks around the digits are ignored. Since
// SnapshotUrl makes no URL from a 0, a bad setting switches the request off. Each constant is read
// separately, so a bad factor leaves a good divisor of 1 in place.
TEST(SnapshotUrlTest, ConstantsFromSettings) {
  const struct {
    const char* factor;
    const char* divisor;
    std::int64_t expectedFactor, expectedDivisor;
  } cases[] = {
      {"", "", 0, 0}, {"abc", "-5", 0, 0}, {" 12 ", "9", 12, 9}, {"1e3", "0", 0, 0}, {"99999999999999999999", "1", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    Settings s;
    s.Set(QString::fromLatin1(kSnapshotHost), QStringLiteral("host:81"));
    s.Set(QString::fromLatin1(kSnapshotTokenFactor), QString::fromLatin1(c.factor));
    s.Set(QString::fromLatin1(kSnapshotGDivisor), QString::fromLatin1(c.divisor));
    const SnapshotConfig config = SnapshotConfig::FromSettings(s);
    EXPECT_EQ(config.host, QStringLiteral("host:81"));
    EXPECT_EQ(config.tokenFactor, c.expectedFactor);
    EXPECT_EQ(config.gDivisor, c.expectedDivisor);
  }
}

// Tests both sides of the limit: 31 units are dropped in either position, 32 and 33 are kept in
// their order.
TEST(SnapshotRecordsTest, PiecesOfThirtyTwoCharactersOrMoreAreRecords) {
  const QString r31 = Record(QStringLiteral("600031"), QStringLiteral("N"), 31);
  const QString r32 = Record(QStringLiteral("600032"), QStringLiteral("N"), 32);
  ASSERT_EQ(r31.size(), 31);
  ASSERT_EQ(r32.size(), 32);
  EXPECT_EQ(SnapshotRecords(Answer({r31, r32, r31, r32 + QLatin1Char('x')})),
            (QStringList{r32, r32 + QLatin1Char('x')}));
}

TEST_F(QuoteBookTest, RequestCarriesTheComputedQueryValues) {
  QuoteBook store(Config(1000, 1000), m_dir.path());
  const std::int64_t before = NowMillis(SystemClock());
  store.RefreshQuoteBook(false);
  const std::int64_t after = NowMillis(SystemClock());
  ASSERT_EQ(Requests(), 1);
  std::lock_guard lock(m_mutex);
  const std::string prefix =
      "/EM_Quote2010NumericApplication/index.aspx?type=s&sortType=C&sortRule=-1&pageSize=5000&page=1"
      "&jsName=quote_123&style=33&token=";
  ASSERT_EQ(m_target.compare(0, prefix.size(), prefix), 0) << m_target;
  const std::string rest = m_target.substr(prefix.size());
  const auto g = rest.find("&_g=0.");
  ASSERT_NE(g, std::string::npos) << m_target;
  const std::string token = rest.substr(0, g), gDigits = rest.substr(g + 6);
  auto digitsOnly = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  ASSERT_TRUE(digitsOnly(token) && digitsOnly(gDigits)) << m_target;
  // token = first reading * 1000; _g = second reading / 1000.
  ASSERT_EQ(token.substr(token.size() - 3), "000");
  EXPECT_GE(std::stoll(token) / 1000, before);
  EXPECT_LE(std::stoll(token) / 1000, after);
  EXPECT_GE(std::stoll(gDigits), before / 1000);
  EXPECT_LE(std::stoll(gDigits), after / 1000);
}

TEST_F(QuoteBookTest, RecordRules) {
  Serve(Answer({
      Record(QStringLiteral("600031"), U("三十一"), 31),   // too short: not a record
      Record(QStringLiteral("600032"), U("三十二"), 32),   // just long enough
      Record(QStringLiteral("600000"), U("浦发银行")),
      Record(QStringLiteral("600000"), U("后来者")),       // code known: first name stays
      QStringLiteral(",000002,") + U("万科Ａ") + QStringLiteral(",12.30,0.5%,777777777777"),  // empty field 0
      QStringLiteral("1,600003") + QString(30, QLatin1Char(' ')),  // two fields only
  }));
  QuoteBook store(Config(), m_dir.path());
  // No file is saved, so the book starts empty and is fetched although no refresh was asked for.
  store.RefreshQuoteBook(false);
  // The code is the second non-empty field and the name the third. The record that starts with a
  // comma loses its empty first field, which shifts the rest by one: its name becomes the code and
  // 12.30 the name. The record for 600003 is 38 units and passes the length rule, but it has no
  // third field and adds nothing.
  const QuoteBookCopy expected{
      {QStringLiteral("600032"), U("三十二")},
      {QStringLiteral("600000"), U("浦发银行")},
      {U("万科Ａ"), QStringLiteral("12.30")},
  };
  EXPECT_EQ(store.Copy(), expected);
  EXPECT_EQ(store.Size(), 3u);
  EXPECT_EQ(store.LookupName(QStringLiteral("600000")), U("浦发银行"));
  EXPECT_FALSE(store.LookupName(QStringLiteral("600031")).has_value());
}

TEST_F(QuoteBookTest, RewriteIsGbkWithCrLfInOrdinalOrder) {
  Serve(Answer({Record(QStringLiteral("600000"), U("浦发银行")), Record(QStringLiteral("300001"), U("特锐德")),
                Record(QStringLiteral("000001"), U("平安银行"))}));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(false);
  // The answer lists the codes in descending order, so the ascending file shows that the rewrite
  // sorts them.
  EXPECT_EQ(ReadFile(), Gbk(U("000001,平安银行\r\n300001,特锐德\r\n600000,浦发银行\r\n")));
}

TEST_F(QuoteBookTest, SavedFileLoadsWithEitherLineEnd) {
  // Bare LF and CR LF lines, a third field, a line with one field and an empty line.
  WriteFile(Gbk(U("600000,浦发银行,extra\n000001,平安银行\r\n300001\n\n000002,万科Ａ")));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(false);
  // Only the first two fields of a line count. The lone 300001 and the empty line are skipped, and
  // the last line loads without a line end.
  const QuoteBookCopy expected{{QStringLiteral("600000"), U("浦发银行")},
                           {QStringLiteral("000001"), U("平安银行")},
                           {QStringLiteral("000002"), U("万科Ａ")}};
  EXPECT_EQ(store.Copy(), expected);
}

TEST_F(QuoteBookTest, NoRefreshWithSavedNamesMakesNoRequestAndKeepsTheFile) {
  // The bare LF is deliberate: a rewrite would turn it into CR LF, so unchanged bytes show that
  // the file was left alone.
  const QByteArray saved = Gbk(U("600000,浦发银行\n"));
  WriteFile(saved);
  Serve(Answer({Record(QStringLiteral("000001"), U("平安银行"))}));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(false);
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(ReadFile(), saved);
  EXPECT_EQ(store.Size(), 1u);
}

TEST_F(QuoteBookTest, RefreshFetchesAnywayAndKeepsKnownNames) {
  WriteFile(Gbk(U("600000,旧名\r\n")));
  Serve(Answer({Record(QStringLiteral("600000"), U("浦发银行")), Record(QStringLiteral("000001"), U("平安银行"))}));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(true);
  EXPECT_EQ(Requests(), 1);
  // The file's name for 600000 was there first and wins over the fetched one; only the unknown
  // code 000001 is added.
  EXPECT_EQ(ReadFile(), Gbk(U("000001,平安银行\r\n600000,旧名\r\n")));
}

TEST_F(QuoteBookTest, FailedOrMissingFetchStillRewritesTheBook) {
  // The HTML page has no quotes, so it is one piece of 51 units. That passes the length rule, but
  // it is a single comma field and yields no name. The zero constants make no URL, so that case
  // sends no request at all.
  const struct {
    const char* name;
    SnapshotConfig config;
    QString answer;
  } cases[] = {
      {"unreachable", {QString::fromStdString(testsupport::UniqueLoopbackAddress() + ":1"), 3, 7}, QString()},
      {"no_records", Config(), QStringLiteral("<html><body>500 Internal Server Error</body></html>")},
      {"no_constants", Config(0, 0), Answer({Record(QStringLiteral("000001"), U("平安银行"))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on through the cases, so each one compares with its own starting value.
    const int requestsBefore = Requests();
    WriteFile(Gbk(U("600000,浦发银行\n300001,特锐德\n")));
    Serve(c.answer);
    QuoteBook store(c.config, m_dir.path());
    store.RefreshQuoteBook(true);
    // The saved lines were out of order and ended in a bare LF; sorted lines with CR LF prove a
    // rewrite.
    EXPECT_EQ(ReadFile(), Gbk(U("300001,特锐德\r\n600000,浦发银行\r\n")));
    if (std::string(c.name) == "no_constants") {
      EXPECT_EQ(Requests(), requestsBefore);
    }
  }
}

TEST_F(QuoteBookTest, EntriesTheFileCannotHoldStayInMemoryOnly) {
  Serve(Answer({
      Record(QStringLiteral("600000"), U("浦发银行")),
      Record(QStringLiteral("600001"), U("笑脸😀股份")),  // no GBK form
      Record(QStringLiteral("600002"), U("两\n行")),       // would split the line
      Record(QStringLiteral("600003"), U("回\r车")),
      Record(QStringLiteral("600004"), U("招商银行")),  // after an unencodable one: still written
  }));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(false);
  // Book and file may differ: all five names can be looked up, but a book loaded from this file
  // later would know only two.
  EXPECT_EQ(store.Size(), 5u);
  EXPECT_EQ(store.LookupName(QStringLiteral("600001")), U("笑脸😀股份"));
  EXPECT_EQ(ReadFile(), Gbk(U("600000,浦发银行\r\n600004,招商银行\r\n")));
}

TEST_F(QuoteBookTest, FileBytesOfManyEntriesSomeOfWhichGbkCannotHold) {
  // Names GBK holds, lacks, or holds only one way, spread over several hundred entries so that
  // lossy ones fall at the start, middle and end of every group the rewrite encodes together,
  // and some groups hold nothing the file can take.
  const QString names[] = {
      U("浦发银行"), U("笑脸😀股份"), U("万科Ａ"), QString(U("尾")) + QChar(0xD83D), U("カナ"),
      QString(U("中")) + QChar(0xDE00) + U("间"), U("欧元€"), U("间隔·号"), U("한국"), U("é"),
      QString(QChar(0xE000)), QString(QChar(0xFFFD)), U("—―～〜−－"), U("䶮"), QStringLiteral("ABC\x01"),
      U("招商银行"), U("ＳＴ康美"),
  };
  const QString lossy[] = {U("😀"), U("한"), QString(QChar(0xDE00))};
  QStringList records;
  const int count = 700;
  for (int i = 0; i < count; ++i) {
    // Mostly plain names, runs of lossy ones, and the tricky list in between.
    QString name = U("平安银行");
    // Every seventh entry takes the next name of the list: i = 3 gives the first, i = 10 the
    // second, which is why 600003 and 600010 are looked up at the end.
    if (i % 7 == 3) name = names[(i / 7) % std::size(names)];
    // Comes after the line above so that the run of twenty stays unbroken; it overrides entries
    // 304, 311 and 318.
    if (i >= 300 && i < 320) name = lossy[i % std::size(lossy)];
    records << Record(QString::number(600000 + i), name);
  }
  // The empty configuration is enough, because the answer is handed over directly and no request
  // is needed.
  QuoteBook store(SnapshotConfig{}, m_dir.path());
  store.ApplySnapshotAnswer(Answer(records));
  ASSERT_EQ(store.Size(), static_cast<std::size_t>(count));

  // What the file holds by definition: every entry whose GBK form comes back as the same
  // text, each encoded on its own, in key order.
  QByteArray expected;
  int kept = 0;
  // Works from the text the book holds, not from the records fed in.
  for (const auto& [code, name] : store.Copy()) {
    const QString line = code + QLatin1Char(',') + name;
    // A fresh converter for each line keeps the error state of a lossy line from reaching the
    // next.
    QStringEncoder encode("GBK");
    QStringDecoder decode("GBK");
    const QByteArray bytes = encode.encode(line);
    // Two tests are needed: the error flag catches units without a GBK form, the round trip those
    // whose bytes decode to something else.
    if (encode.hasError() || QString(decode.decode(bytes)) != line) continue;
    expected += bytes + "\r\n";
    ++kept;
  }
  EXPECT_GT(kept, count / 2);
  // The run alone loses 20 entries, so staying below 680 needs at least one more loss from the
  // mixed list.
  EXPECT_LT(kept, count - 20);
  EXPECT_EQ(ReadFile(), expected);
  EXPECT_TRUE(ReadFile().contains(Gbk(U("600003,浦发银行\r\n"))));
  EXPECT_FALSE(ReadFile().contains(QByteArray("600010,")));  // 😀
}

TEST_F(QuoteBookTest, FileThatIsADirectoryIsNeitherReadNorReplaced) {
  ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("CodeNameMap.txt")));
  Serve(Answer({Record(QStringLiteral("600000"), U("浦发银行"))}));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(false);
  // The directory cannot be opened as a file, so the book starts empty and this name can only come
  // from the fetch.
  EXPECT_EQ(store.LookupName(QStringLiteral("600000")), U("浦发银行"));
  EXPECT_TRUE(QFileInfo(FilePath()).isDir());
}

TEST_F(QuoteBookTest, UnwritableDirectoryKeepsTheOldFile) {
  const QByteArray saved = Gbk(U("600000,浦发银行\r\n"));
  WriteFile(saved);
  const QByteArray dir = QFile::encodeName(m_dir.path());
  // Mode 0555 forbids creating and renaming entries in the directory, but the file itself stays
  // writable. Overwriting it in place would therefore succeed and fail the last check.
  ASSERT_EQ(chmod(dir.constData(), 0555), 0);
  // Restores the mode on every way out, the skip included, before the fixture removes the
  // temporary directory, which needs write permission.
  struct Restore {
    QByteArray dir;
    ~Restore() { chmod(dir.constData(), 0755); }
  } restore{dir};
  if (access(dir.constData(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind this user (root)";
  Serve(Answer({Record(QStringLiteral("000001"), U("平安银行"))}));
  QuoteBook store(Config(), m_dir.path());
  store.RefreshQuoteBook(true);
  EXPECT_EQ(store.Size(), 2u);
  EXPECT_EQ(ReadFile(), saved);
}

TEST_F(QuoteBookTest, WriteFailingPartWayKeepsTheOldFileWhole) {
  // A file size limit makes the write of the new table fail after a few bytes, whoever runs
  // the test (root included).
  const QByteArray saved = Gbk(U("600000,浦发银行\r\n"));
  WriteFile(saved);
  QStringList records;
  for (int i = 0; i < 200; ++i) records += Record(QStringLiteral("3%1").arg(i, 5, 10, QLatin1Char('0')), U("名称"));
  Serve(Answer(records));
  QuoteBook store(Config(), m_dir.path());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write fails with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The full table is 200 lines of 13 bytes plus one of 17, or 2617 bytes, well past 256. Only the
  // soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  store.RefreshQuoteBook(true);
  // The limit covers the whole process, so it is lifted before the checks, whose own output could
  // run into it.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(store.Size(), 201u);
  EXPECT_EQ(ReadFile(), saved);
  // No partly written file may stay behind next to the old one.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("CodeNameMap.txt")});
}

TEST_F(QuoteBookTest, OverlappingRefreshesLeaveAWholeFile) {
  QStringList records;
  for (int i = 0; i < 3000; ++i) records += Record(QStringLiteral("6%1").arg(i, 5, 10, QLatin1Char('0')), U("某某股份"));
  Serve(Answer(records));
  QuoteBook shared(Config(), m_dir.path());
  // Two books on one directory share nothing but the files there, so a lock inside one object
  // cannot order their writes.
  QuoteBook other(Config(), m_dir.path());  // as a second process would
  {
    // The threads join when the vector goes out of scope, so the checks below run after the last
    // refresh.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { shared.RefreshQuoteBook(true); });
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { other.RefreshQuoteBook(true); });
    // Readers of the book meanwhile, as the renderer would.
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        for (int n = 0; n < 200; ++n) (void)shared.LookupName(QStringLiteral("600001"));
      });
    }
  }
  EXPECT_EQ(shared.Size(), 3000u);
  // Both books end up with the same 3000 entries, so whichever write comes last must give these
  // bytes; a mix of two writes would not.
  EXPECT_EQ(ReadFile(), FileBytes(shared.Copy()));
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("CodeNameMap.txt")});
}

TEST_F(QuoteBookTest, StopRequestedMeansNoRequestButTheFileIsStillWritten) {
  WriteFile(Gbk(U("600000,浦发银行\n")));
  Serve(Answer({Record(QStringLiteral("000001"), U("平安银行"))}));
  QuoteBook store(Config(), m_dir.path());
  std::stop_source stop;
  stop.request_stop();
  store.RefreshQuoteBook(true, stop.get_token());
  EXPECT_EQ(Requests(), 0);
  // CR LF in place of the saved LF shows the rewrite, and the missing 000001 shows that nothing
  // was fetched.
  EXPECT_EQ(ReadFile(), Gbk(U("600000,浦发银行\r\n")));
}

}  // namespace
