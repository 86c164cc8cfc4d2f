// SPDX-License-Identifier: GPL-3.0-or-later
// FetchUrlText against a real HTTP server on a private loopback address.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"
#include "web/Fetch.h"

namespace {

using namespace std::chrono_literals;

// The body is raw bytes and may hold zero bytes, while expected is the decoded text. Rows for
// successful answers leave error at its default.
struct BodyCase {
  const char* name;
  int status;
  std::string body;
  QString expected;  // what the fetch appends
  FetchError error = FetchError::None;
};

// Each line is 33 bytes with three-byte characters inside, so the pieces in which the body arrives
// can end in the middle of a character. Decoding piece by piece would then damage the text. The
// result passes 4 MiB by less than one line.
std::string LargeBody() {
  std::string s;
  const std::string line = "600000,\xE4\xB8\xAD\xE5\x8D\x8E\xE7\xA7\x91\xE6\x8A\x80,12.34,0.56%\r\n";  // 中华科技
  while (s.size() < 4u * 1024u * 1024u) s += line;
  return s;
}

// Status 399 still counts as success and 400 is the first failure. The text ends at the first zero
// byte, so "ab\0cd" gives "ab"; those rows pass a length because a plain literal would already
// stop there. In "bad_utf8" the stray FF and the unfinished C3 each become U+FFFD, so four bytes
// give four characters.
std::vector<BodyCase> BodyCases() {
  const std::string large = LargeBody();
  return {
      {"plain", 200, "var a=\"\xE4\xB8\xAD\xE6\x96\x87\";\r\nb\n", QString::fromUtf8("var a=\"中文\";\r\nb\n")},
      // An answer with a failed status is a failed fetch, whatever its body looks like.
      {"error_page", 404, "<html><body>Not Found</body></html>", QString(), FetchError::HttpStatus},
      {"server_error", 500, "<h1>oops</h1>", QString(), FetchError::HttpStatus},
      {"server_error_with_a_good_body", 500, "var a=\"1,600000,\xE4\xB8\xAD\xE6\x96\x87\";", QString(), FetchError::HttpStatus},
      {"bad_request", 400, "x", QString(), FetchError::HttpStatus},
      {"last_good_status", 399, "y", QStringLiteral("y")},
      {"empty", 200, "", QString()},
      {"zero_byte_ends_text", 200, std::string("ab\0cd", 5), QStringLiteral("ab")},
      {"leading_zero_byte", 200, std::string("\0cd", 3), QString()},
      {"bad_utf8", 200, "a\xFF" "b\xC3", QString::fromUtf16(u"a\uFFFDb\uFFFD")},
      {"several_megabytes", 200, large, QString::fromUtf8(large)},
  };
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { InitFetch(); }
  testsupport::LoopbackHttpServer m_http;
};

TEST_F(FetchTest, AppendsTheDecodedBodyOfASuccessfulAnswerOnly) {
  // The handlers hold references into this vector, so it must stay unchanged until the last fetch
  // has returned.
  const std::vector<BodyCase> cases = BodyCases();
  for (const BodyCase& c : cases) {
    m_http.Server().Get("/body/" + std::string(c.name), [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
  }
  ASSERT_TRUE(m_http.Start());
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Text already present shows that the body is appended. After a failed status the size must
    // still be 5.
    QString text = QStringLiteral("kept|");
    const FetchResult result = FetchUrlText(m_http.Url("/body/" + std::string(c.name)), text);
    EXPECT_EQ(result.error, c.error);
    // The status is reported for failures too: the 404 row gives both HttpStatus and 404.
    EXPECT_EQ(result.httpStatus, c.status);
    EXPECT_EQ(text.size(), 5 + c.expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of text.
    EXPECT_TRUE(text == QStringLiteral("kept|") + c.expected);
  }
}

TEST_F(FetchTest, SendsTheUrlUnchangedWithAgentAndNoCacheHeaders) {
  // The handler runs on a server thread, so the captured strings are written and read under this
  // lock.
  std::mutex mu;
  std::string target, agent, cacheControl, pragma;
  // The pattern is matched against the path alone; the query is checked through req.target.
  m_http.Server().Get(R"(/EM_Finance2014NumericApplication/JS\.aspx)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    target = req.target;
    agent = req.get_header_value("User-Agent");
    cacheControl = req.get_header_value("Cache-Control");
    pragma = req.get_header_value("Pragma");
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(m_http.Start());
  // Braces, brackets and parentheses must not be escaped on the way, and %20 must be neither
  // decoded nor escaped again to %2520.
  const std::string query =
      "/EM_Finance2014NumericApplication/JS.aspx?type=CT&cmd=0000011,3990012&sortType=(Code)"
      "&js=var%20bULcZHor={rank:[(x)],pages:(pc)}&_g=7.003012547470692";
  QString text;
  FetchUrlText(m_http.Url(query), text);
  EXPECT_EQ(text, QStringLiteral("ok"));
  std::lock_guard lock(mu);
  EXPECT_EQ(target, query);
  EXPECT_EQ(agent, "Vennor");
  EXPECT_EQ(cacheControl, "no-cache");
  EXPECT_EQ(pragma, "no-cache");
}

TEST_F(FetchTest, FailureLeavesTextUnchanged) {
  // Nothing listens on port 1 of a private loopback address: the connection is refused.
  const std::string refused = "http://" + testsupport::UniqueLoopbackAddress() + ":1/x";
  // Besides the refused connection: an empty URL, one without a scheme, an unclosed IPv6 address
  // and two schemes other than HTTP. The file URL names a path that exists on many Linux systems,
  // so reading it would change the text.
  const char* urls[] = {refused.c_str(), "", "not a url", "http://[::1/", "ftp://127.0.0.1/x", "file:///etc/hostname"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    QString text = QStringLiteral("unchanged");
    FetchUrlText(QString::fromUtf8(url), text);
    EXPECT_EQ(text, QStringLiteral("unchanged"));
  }
}

TEST_F(FetchTest, BodyBeyondSixtyFourMebibytesCountsAsFailure) {
  // 67108865 bytes, one more than 64 MiB.
  constexpr std::size_t kSize = 64u * 1024u * 1024u + 1;
  m_http.Server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called with the length still to send, until nothing is left. If every block
    // is written whole, 256 blocks of 256 KiB make 64 MiB and the last call sends the one
    // remaining byte, so the server never holds the whole body.
    res.set_content_provider(kSize, "text/plain", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string chunk(256 * 1024, 'x');
      (void)offset;
      return sink.write(chunk.data(), std::min(length, chunk.size()));
    });
  });
  ASSERT_TRUE(m_http.Start());
  QString text = QStringLiteral("unchanged");
  FetchUrlText(m_http.Url("/huge"), text);
  EXPECT_EQ(text, QStringLiteral("unchanged"));
}

// A server whose answer stalls (before the headers, or after part of the body) until the
// test releases it.
class StallingFetchTest : public FetchTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks where the answer stalls: false before the headers, true after twelve bytes
  // of body. Both ways set m_arrived just before they block, so a test knows when the transfer is
  // under way.
  void SetUp() override {
    FetchTest::SetUp();
    const bool partialBody = GetParam();
    m_http.Server().Get("/stall", [this, partialBody](const httplib::Request&, httplib::Response& res) {
      ++m_requests;
      if (!partialBody) {
        m_arrived = true;
        WaitForRelease();
        res.set_content("late", "text/plain");
        return;
      }
      // Returning true asks for another call, which comes with offset 12 and waits. Returning
      // false then breaks off the answer without a proper end.
      res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("partial body", 12);
          m_arrived = true;
          return true;
        }
        WaitForRelease();
        return false;
      });
    });
    ASSERT_TRUE(m_http.Start());
  }
  // Handlers are released before Stop, as one still waiting could otherwise hold its server thread
  // for up to 20 s.
  void TearDown() override {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
    m_http.Stop();
  }
  void WaitForRelease() {
    std::unique_lock lock(m_mutex);
    // The predicate covers a release that came before the wait as well as spurious wake-ups. The
    // time limit frees the thread even if no release comes.
    m_cv.wait_for(lock, 20s, [this] { return m_released; });
  }
  bool WaitArrived() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!m_arrived && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return m_arrived;
  }

  // Both are written on server threads and read by the test thread without the mutex, hence
  // atomic.
  std::atomic<int> m_requests{0};
  std::atomic<bool> m_arrived{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;  // guarded by m_mutex
};

TEST_P(StallingFetchTest, StopAbortsTheTransferAndLeavesTextUnchanged) {
  std::stop_source stop;
  QString text = QStringLiteral("unchanged");
  // The future is declared after stop and text, so it is destroyed first, and its destructor waits
  // for the task. The captured references therefore stay valid even if an ASSERT leaves the test
  // early.
  auto done = std::async(std::launch::async, [&] { FetchUrlText(m_http.Url("/stall"), text, stop.get_token()); });
  // Stopping only after the request has arrived makes this a test of a running transfer, not of
  // one that never began.
  ASSERT_TRUE(WaitArrived());
  stop.request_stop();
  // Far below the 30 s transfer time-out: the stop, not the time-out, ended the call.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // The call has returned, so text can be read without a lock. With the partial body, the twelve
  // bytes already sent must not show up.
  EXPECT_EQ(text, QStringLiteral("unchanged"));
}

TEST_P(StallingFetchTest, StopRequestedBeforehandMakesNoRequest) {
  std::stop_source stop;
  stop.request_stop();
  QString text = QStringLiteral("unchanged");
  FetchUrlText(m_http.Url("/stall"), text, stop.get_token());
  EXPECT_EQ(text, QStringLiteral("unchanged"));
  // The unchanged text alone would not prove this, since an aborted request leaves it unchanged
  // too.
  EXPECT_EQ(m_requests.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallingFetchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AfterPartialBody") : std::string("BeforeHeaders");
                         });

TEST_F(FetchTest, ConcurrentFetchesEachGetTheirWholeBody) {
  // The number from the path ends the body, so /n/3 gives 100000 letters and then "3", and a
  // mix-up between fetches shows.
  m_http.Server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(100000, 'a') + req.matches[1].str(), "text/plain");
  });
  ASSERT_TRUE(m_http.Start());
  // Sized before the threads start: each writes its own element, and the vector never moves them.
  std::vector<QString> texts(8);
  {
    // jthread joins when destroyed, so the end of this block waits for all eight fetches before
    // the texts are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] { FetchUrlText(m_http.Url("/n/" + std::to_string(i)), texts[i]); });
    }
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(texts[i] == QString(100000, QLatin1Char('a')) + QString::number(i)) << i;
  }
}

}  // namespace
