// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled quote-server as a process: its answers read the way the client reads them,
// its fault switches, its log and its shutdown. The names it serves fill the quote book.
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <QTemporaryDir>
#include <memory>
#include <thread>

#include "SyntheticMarket.h"
#include "support/TestSupport.h"
#include "web/Fetch.h"
#include "web/Fields.h"
#include "web/QuoteBook.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// The port can be fixed because each fixture object takes its own loopback address.
constexpr int kPort = 8080;
// Each cmd item is a six-digit code with one more digit behind it: 3990012 comes back as 399001.
// The log test searches for this token value, so change both together.
const char kIndexTarget[] =
    "/EM_Finance2014NumericApplication/JS.aspx?type=CT&cmd=0000011,3990012,3990052,3990062&sty=FCOIATA"
    "&sortType=(Code)&sortRule=1&page=1&pageSize=12&js=var%20bULcZHor={rank:[(x)],pages:(pc),total:(tot)}"
    "&token=0123456789abcdef0123456789abcdef&jsName=quote_123&_g=7.003012547470692&_=1700000000000";
const char kLimitTarget[] = "/action/stock-dynamic/dpwdj/getWdjInfo.jspa?vname=wdjData&_=1700000000000";
const char kBreadthTarget[] = "/data/feed/HSRANK_COUNT_SHA,HSRANK_COUNT_SZA?callback=time_123&[object%20Object]";
const char kSnapshotTarget[] = "/EM_Quote2010NumericApplication/index.aspx?type=s&pageSize=5000&token=1&_g=0.1";

using JsonDoc = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using JsonValue = JsonDoc::ValueType;

// Any text around the object counts as a parse error, so callers strip the script wrapper first.
// The document keeps its own copy of the strings and may outlive the text.
bool ParseJson(QString text, JsonDoc& doc) {
  doc.Parse(reinterpret_cast<const char16_t*>(text.utf16()));
  return !doc.HasParseError() && doc.IsObject();
}

// Returns null for a missing member and for a value that is no object, because RapidJSON asserts
// on both. The pointer is valid as long as the document lives.
const JsonValue* Member(const JsonValue& v, const char16_t* name) {
  if (!v.IsObject() || !v.HasMember(name)) return nullptr;
  return &v[name];
}

// Runs quote-server as a child process on an address of its own. Tests call Start() themselves
// because the switches differ, read answers through Fetch() or a plain HTTP client, and call
// Terminate() where the exit status or the finished log matters.
class QuoteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFetch();
    // This fixture does not use LoopbackHttpServer, which sets the same variable in its
    // constructor, so it has to keep requests off a proxy itself.
    setenv("no_proxy", "*", 1);
    ASSERT_TRUE(m_dir.isValid());
  }
  void Start(std::vector<std::string> args = {}) {
    // Address and port go in front, and the switches of the test follow.
    args.insert(args.begin(), {"--address", m_address, "--port", std::to_string(kPort)});
    m_stderr = m_dir.filePath(QStringLiteral("server.err")).toStdString();
    m_server = std::make_unique<ChildProcess>(testsupport::ToolPath("quote-server"), args, "/dev/null", m_stderr);
    // A failed ASSERT leaves only Start(), not the calling test.
    ASSERT_TRUE(testsupport::WaitForPort(m_address, kPort, 10s));
  }
  // Drops the fetch result, so a failed request and an empty body both come back as empty text.
  // Call FetchUrlText directly where the reason matters.
  QString Fetch(const std::string& target) {
    QString text;
    FetchUrlText(QString::fromStdString("http://" + HostPort() + target), text);
    return text;
  }
  std::string HostPort() const { return m_address + ":" + std::to_string(kPort); }
  // Stops the server with SIGTERM and returns its exit status (-1: it did not end in time).
  int Terminate() {
    m_server->Signal(SIGTERM);
    return m_server->Wait(10s);
  }

  QTemporaryDir m_dir;
  const std::string m_address = testsupport::UniqueLoopbackAddress();
  std::string m_stderr;
  std::unique_ptr<ChildProcess> m_server;
};

TEST_F(QuoteServerTest, SnapshotFillsTheQuoteBookWithTheFeedMarketsNames) {
  Start();
  QuoteBook store(SnapshotConfig{QString::fromStdString(HostPort()), 3, 7}, m_dir.path());
  store.RefreshQuoteBook(false);
  const SyntheticMarket market;
  // Equal sizes rule out extra entries, and the loop below rules out missing or wrong names.
  ASSERT_EQ(store.Size(), market.Stocks().size());
  for (const SyntheticStock& s : market.Stocks()) {
    EXPECT_EQ(store.LookupName(QString::fromStdString(s.code)), s.name) << s.code;
  }
}

TEST_F(QuoteServerTest, AnswersReadAsTheClientReadsThem) {
  Start();
  {
    QString text = Fetch(kLimitTarget);
    text.remove(QStringLiteral("var wdjData="));
    // Drops the semicolon after the closing brace, which the parser would reject as trailing text.
    text.replace(QStringLiteral("\"};"), QStringLiteral("\"}"));
    JsonDoc doc;
    ASSERT_TRUE(ParseJson(text, doc)) << text.toStdString();
    const JsonValue* data = Member(doc, u"data");
    const JsonValue* vo = data ? Member(*data, u"marketVO") : nullptr;
    ASSERT_NE(vo, nullptr);
    // Member() comes first because indexing a missing name would assert.
    EXPECT_TRUE(Member(*vo, u"limitUpNum") && (*vo)[u"limitUpNum"].IsInt());
    EXPECT_TRUE(Member(*vo, u"limitDownNum") && (*vo)[u"limitDownNum"].IsInt());
  }
  {
    QString text = Fetch(kBreadthTarget);
    text.remove(QStringLiteral("time_123("));
    text.remove(QStringLiteral(");"));
    JsonDoc doc;
    ASSERT_TRUE(ParseJson(text, doc)) << text.toStdString();
    int total = 0;
    for (const char16_t* market : {u"HSRANK_COUNT_SHA", u"HSRANK_COUNT_SZA"}) {
      const JsonValue* m = Member(doc, market);
      ASSERT_NE(m, nullptr);
      for (const char16_t* key : {u"up", u"down", u"equal"}) {
        ASSERT_TRUE(Member(*m, key) && (*m)[key].IsInt());
        total += (*m)[key].GetInt();
      }
    }
    // The six counts of the two markets add up to the number of stocks in the snapshot, 3000.
    EXPECT_EQ(total, 3000);
  }
  {
    const QString first = Fetch(kIndexTarget);
    QStringList records;
    for (const QString& piece : SplitFields(first, QStringLiteral("\""))) {
      // The run of dashes tells index records from the script text between the quotes.
      if (piece.contains(QStringLiteral(",-,-,-,-"))) records += piece;
    }
    // Has to stop the test on a mismatch, since the loop below indexes four records.
    ASSERT_EQ(records.size(), 4);
    const char* codes[] = {"000001", "399001", "399005", "399006"};
    for (int k = 0; k < 4; ++k) {
      const QStringList fields = SplitFields(records[k], QStringLiteral(","));
      // SplitFields drops empty fields, so an empty one would shift those behind it. Field 3 must
      // be positive, while field 4 need only be a number and may be zero or negative.
      ASSERT_GE(fields.size(), 6);
      EXPECT_EQ(fields[1], QString::fromLatin1(codes[k]));
      bool ok = false;
      EXPECT_GT(fields[3].toDouble(&ok), 0);
      EXPECT_TRUE(ok);
      fields[4].toDouble(&ok);
      EXPECT_TRUE(ok);
      EXPECT_TRUE(fields[5].endsWith(QLatin1Char('%')));
    }
    // Values move from request to request.
    EXPECT_NE(Fetch(kIndexTarget), first);
  }
  {
    const QString text = Fetch(kSnapshotTarget);
    const QStringList records = SnapshotRecords(text);
    EXPECT_EQ(records.size(), 3000);
    for (const QString& piece : SplitFields(text, QStringLiteral("\""))) {
      if (!records.contains(piece)) {
        // The other side of the record rule: whatever was not taken as a record has to be shorter
        // than 32 units.
        EXPECT_LT(piece.size(), 32) << piece.toStdString();
      }
    }
  }
}

TEST_F(QuoteServerTest, FaultSwitches) {
  // Each fault belongs to one endpoint, so a single server can show four of them side by side.
  Start({"--fault", "snapshot=status500", "--fault", "limits=empty", "--fault", "breadth=nul", "--fault",
         "index=badutf8"});
  // A plain client shows the status and the error page, both of which Fetch() hides.
  const httplib::Result error = httplib::Client(m_address, kPort).Get(kSnapshotTarget);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  EXPECT_NE(error->body.find("<html>"), std::string::npos) << error->body;
  EXPECT_TRUE(Fetch(kSnapshotTarget).isEmpty()) << "an error page is no answer";
  EXPECT_TRUE(Fetch(kLimitTarget).isEmpty());
  const QString cut = Fetch(kBreadthTarget);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("time_123({")));
  // The text starts normally but stops before its closing bracket.
  EXPECT_FALSE(cut.endsWith(QStringLiteral(");")));
  const QString bad = Fetch(kIndexTarget);
  // Bad bytes turn into U+FFFD, and the rest of the answer is still read to its end.
  EXPECT_TRUE(bad.contains(QChar(0xFFFD)));
  EXPECT_TRUE(bad.endsWith(QStringLiteral("total:4}")));
}

// A failed status with the normal answer as its body: the client takes none of it.
TEST_F(QuoteServerTest, AGoodBodyWithAFailedStatusIsNoAnswer) {
  Start({"--fault", "snapshot=goodbody500"});
  const httplib::Result raw = httplib::Client(m_address, kPort).Get(kSnapshotTarget);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 500);
  // Confirms that the body alone would give a full snapshot, so the empty text below can only be
  // due to the status.
  EXPECT_EQ(SnapshotRecords(QString::fromStdString(raw->body)).size(), 3000);
  QString text;
  const FetchResult result = FetchUrlText(QString::fromStdString("http://" + HostPort() + kSnapshotTarget), text);
  EXPECT_EQ(result.error, FetchError::HttpStatus);
  EXPECT_EQ(result.httpStatus, 500);
  EXPECT_TRUE(text.isEmpty());
}

TEST_F(QuoteServerTest, GarbageHugeAndSlowAnswers) {
  Start({"--fault", "snapshot=garbage", "--fault", "limits=huge", "--fault", "breadth=slow", "--slow-seconds", "1"});
  EXPECT_FALSE(Fetch(kSnapshotTarget).isEmpty());
  EXPECT_TRUE(Fetch(kLimitTarget).isEmpty());  // beyond the client's body limit
  // The answer comes a second late but whole, up to its closing bracket.
  EXPECT_TRUE(Fetch(kBreadthTarget).endsWith(QStringLiteral("});")));
}

TEST_F(QuoteServerTest, StopsOnSigtermWhileAnAnswerIsHeldBack) {
  // The answer is held for 120 seconds, while Terminate() waits 10, so an exit status of 0 shows
  // that shutdown does not wait for it.
  Start({"--fault", "index=slow", "--slow-seconds", "120"});
  std::stop_source stop;
  std::jthread client([&] {
    QString text;
    FetchUrlText(QString::fromStdString("http://" + HostPort() + kIndexTarget), text, stop.get_token());
  });
  // Give the request time to reach the server; the result does not depend on it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Terminate(), 0);
  // Ends the client's request if it is still running. The thread takes no stop token of its own,
  // so without this the join at the end of the test could wait on the fetch.
  stop.request_stop();
}

TEST_F(QuoteServerTest, LogShowsRequestsButNeverTheToken) {
  Start();
  Fetch(kIndexTarget);
  // Tries the parameter name in capitals as well, and a second token at the very end of the query.
  Fetch("/EM_Finance2014NumericApplication/JS.aspx?TOKEN=secretsecret&a=1&token=alsosecret");
  // The server has to end before its log is read, so that the log is complete.
  ASSERT_EQ(Terminate(), 0);
  const std::string log = testsupport::ReadFile(m_stderr);
  EXPECT_NE(log.find("GET /EM_Finance2014NumericApplication/JS.aspx?type=CT"), std::string::npos) << log;
  EXPECT_NE(log.find("token=***&jsName=quote_123"), std::string::npos) << log;
  EXPECT_NE(log.find("ua=\"Vennor\""), std::string::npos) << log;
  for (const char* secret : {"0123456789abcdef0123456789abcdef", "secretsecret", "alsosecret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Start() is not called here, so m_server stays null and Terminate() must not be used.
TEST_F(QuoteServerTest, HelpListsTheFaultsAndBadSwitchesAreRefused) {
  const std::string out = m_dir.filePath(QStringLiteral("help.out")).toStdString();
  ChildProcess help(testsupport::ToolPath("quote-server"), {"--help"}, out);
  EXPECT_EQ(help.Wait(10s), 0);
  const std::string text = testsupport::ReadFile(out);
  for (const char* word : {"--fault", "statusNNN", "garbage", "empty", "slow", "nul", "badutf8", "huge"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  ChildProcess bad(testsupport::ToolPath("quote-server"), {"--fault", "snapshot=bogus"});
  // An unknown fault ends the process with status 2 instead of leaving a server running.
  EXPECT_EQ(bad.Wait(10s), 2);
}

}  // namespace
