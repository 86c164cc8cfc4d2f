// SPDX-License-Identifier: GPL-3.0-or-later
// quote-server: a stand-in for the four public web quote endpoints the client polls, serving
// a synthetic market over plain HTTP, with switchable faults per endpoint.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "QuoteAnswers.h"
#include "platform/ProgramOptions.h"
#include "VennorVersion.h"

namespace {

// Answers four HTTP paths from one shared QuoteAnswers, each path with an optional fault taken
// from the command line. A request steps the market and builds its body under a mutex, then
// applies the fault with the mutex released. main blocks the stop signals before it starts any
// thread, registers the routes, binds and listens, while a signal thread waits for SIGINT or
// SIGTERM. That thread sets g_stopping, which cuts slow and huge answers short, and stops the
// server.
std::atomic<bool> g_stopping{false};

struct Options {
  std::string address = "127.0.0.1";
  int port = 18080;
  int stocks = 3000;
  unsigned seed = 1;
  int slowSeconds = 35;
  int hugeMib = 80;
  int faultBytes = 900000;
  std::map<std::string, std::string> faults;  // endpoint -> fault kind
};

bool ValidFault(const std::string& kind) {
  if (kind == "garbage" || kind == "empty" || kind == "slow" || kind == "nul" || kind == "badutf8" ||
      kind == "huge" || kind == "deep" || kind == "longfield" || kind == "many" || kind == "hostilenames") {
    return true;
  }
  for (const std::string prefix : {"status", "goodbody"}) {
    // The rest must be exactly three characters, and only three digits can reach 100: `status5x0`
    // reads as 5 and is refused, as is `status50` by its length.
    if (kind.size() == prefix.size() + 3 && kind.compare(0, prefix.size(), prefix) == 0) {
      const int code = std::atoi(kind.c_str() + prefix.size());
      return code >= 100 && code <= 599;
    }
  }
  return false;
}

// 0: run, 1: help or version shown, 2: bad arguments.
int ParseArgs(int argc, char** argv, Options& o) {
  ProgramOptions p(QStringLiteral("quote-server"), QStringLiteral("[options]"),
                   QStringLiteral(
                       "The stand-in for the four web quote endpoints, serving a synthetic market over HTTP.\n"
                       "endpoints E:\n"
                       "  snapshot   /EM_Quote2010NumericApplication/index.aspx\n"
                       "  limits     /action/stock-dynamic/dpwdj/getWdjInfo.jspa\n"
                       "  breadth    /data/feed/HSRANK_COUNT_SHA,HSRANK_COUNT_SZA\n"
                       "  index      /EM_Finance2014NumericApplication/JS.aspx\n"
                       "faults K:\n"
                       "  statusNNN  HTTP status NNN (e.g. status500) with an HTML error page\n"
                       "  goodbodyNNN  HTTP status NNN (e.g. goodbody500) with the normal answer as its body\n"
                       "  garbage    random text instead of the answer\n"
                       "  empty      status 200 with an empty body\n"
                       "  slow       the normal answer, held back for --slow-seconds\n"
                       "  nul        the normal answer with a zero byte in its middle\n"
                       "  badutf8    the normal answer with an invalid UTF-8 sequence in its middle\n"
                       "  huge       a body of --huge-mib MiB (80 by default)\n"
                       "  deep       the answer's prefix, then --fault-bytes opening brackets (nested JSON)\n"
                       "  longfield  the normal answer, field 3 of every quoted record --fault-bytes digits longer\n"
                       "  many       snapshot records, distinct codes, until the body holds --fault-bytes bytes\n"
                       "  hostilenames  the normal snapshot after records 900001-900010, whose names hold control,\n"
                       "             line-separator and bidirectional characters, or a formula after white space"),
                   QStringLiteral(VENNOR_VERSION));
  p.AddValue(QStringLiteral("address"), QStringLiteral("A"), QStringLiteral("IPv4 address to listen on (default 127.0.0.1)"));
  p.AddValue(QStringLiteral("port"), QStringLiteral("P"), QStringLiteral("TCP port (default 18080; 0 picks a free one)"));
  p.AddValue(QStringLiteral("stocks"), QStringLiteral("N"), QStringLiteral("stocks in the synthetic market (default 3000)"));
  p.AddValue(QStringLiteral("seed"), QStringLiteral("S"), QStringLiteral("random seed of the price walk (default 1)"));
  p.AddValue(QStringLiteral("slow-seconds"), QStringLiteral("T"), QStringLiteral("how long a 'slow' answer is held back (default 35)"));
  p.AddValue(QStringLiteral("fault"), QStringLiteral("E=K"), QStringLiteral("make endpoint E answer with fault K (repeatable)"));
  p.AddValue(QStringLiteral("huge-mib"), QStringLiteral("N"), QStringLiteral("size of a 'huge' body in MiB (default 80)"));
  p.AddValue(QStringLiteral("fault-bytes"), QStringLiteral("N"),
             QStringLiteral("size of a 'deep', 'longfield' or 'many' answer part (default 900000)"));
  // Parse gives a negative number to go on. Its 0, for help or version, becomes 1 here, because 0
  // from this function means run.
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status == 0 ? 1 : 2;

  // An option that was not given keeps its default from Options; a value that p.Whole refuses ends
  // the parsing.
  auto whole = [&](const char* name, auto& out, double lo, double hi) {
    const QString key = QString::fromLatin1(name);
    return !p.IsSet(key) || p.Whole(key, lo, hi, out);
  };
  if (p.IsSet(QStringLiteral("address"))) o.address = p.Text(QStringLiteral("address")).toStdString();
  if (!whole("port", o.port, 0, 65535) || !whole("stocks", o.stocks, 1, 5000) || !whole("seed", o.seed, 0, 1 << 30) ||
      !whole("slow-seconds", o.slowSeconds, 0, 3600) || !whole("huge-mib", o.hugeMib, 1, 4096) ||
      !whole("fault-bytes", o.faultBytes, 1, 1 << 30))
    return 2;
  for (const QString& given : p.Texts(QStringLiteral("fault"))) {
    const std::string spec = given.toStdString();
    const auto eq = spec.find('=');
    const std::string endpoint = spec.substr(0, eq);
    // Without a '=' the whole text is taken as the endpoint and the kind is empty, which
    // ValidFault refuses.
    const std::string kind = eq == std::string::npos ? "" : spec.substr(eq + 1);
    if (endpoint != "snapshot" && endpoint != "limits" && endpoint != "breadth" && endpoint != "index")
      return p.Fail(QStringLiteral("unknown endpoint in --fault ") + given);
    if (!ValidFault(kind)) return p.Fail(QStringLiteral("unknown fault in --fault ") + given);
    // One fault per endpoint: a later --fault for the same endpoint replaces the earlier one.
    o.faults[endpoint] = kind;
  }
  return 0;
}

// The request target for the log, with the value of every `token` query parameter masked
// and control characters replaced.
std::string LogTarget(const std::string& target) {
  std::string out;
  const auto q = target.find('?');
  out = target.substr(0, q);
  if (q != std::string::npos) {
    out += '?';
    std::size_t pos = q + 1;
    bool first = true;
    // `<=` lets an empty last parameter through, so that `/x?a=1&` is logged with its final '&'.
    // After the last parameter, pos is size + 1 and the loop ends.
    while (pos <= target.size()) {
      std::size_t amp = target.find('&', pos);
      if (amp == std::string::npos) amp = target.size();
      std::string pair = target.substr(pos, amp - pos);
      const auto eq = pair.find('=');
      std::string key = pair.substr(0, eq);
      // Lower case serves the comparison only; the logged text keeps its spelling, so `Token=abc`
      // becomes `Token=***`.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == "token" && eq != std::string::npos) pair = pair.substr(0, eq + 1) + "***";
      if (!first) out += '&';
      out += pair;
      first = false;
      pos = amp + 1;
    }
  }
  return out;
}

// Keeps each request on one log line and terminal escapes out of the log. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays readable.
std::string Printable(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return s;
}

void InsertMiddle(std::string& body, const std::string& bytes) {
  // After an ASCII comma near the middle, so no multi-byte character is cut.
  std::size_t at = body.find(',', body.size() / 2);
  // For `a,b,c,d` the search starts at 3, finds the comma there and inserts at 4. With no comma in
  // the second half the exact middle is used.
  at = at == std::string::npos ? body.size() / 2 : at + 1;
  body.insert(at, bytes);
}

// The endpoint's wrapping, then `bytes` opening brackets.
std::string DeepBody(const std::string& endpoint, std::size_t bytes) {
  // Only these two endpoints get a prefix; for the others the body is brackets alone.
  const std::string prefix = endpoint == "limits" ? "var wdjData=" : endpoint == "breadth" ? "time_123(" : "";
  return prefix + std::string(bytes, '[');
}

// `body` with `digits` more digits at the start of field 3 of every quoted record.
void LengthenField3(std::string& body, std::size_t digits) {
  const std::string more(digits, '9');
  // Takes quotes in pairs, one opening and one closing a record, and stops at a quote without a
  // partner.
  for (std::size_t open = body.find('"'); open != std::string::npos;) {
    const std::size_t close = body.find('"', open + 1);
    if (close == std::string::npos) break;
    std::size_t at = open;
    // Fields count from 0, so the third comma stands before field 3: with two digits,
    // `1,600000,A,10.00` becomes `1,600000,A,9910.00`. A quoted text with fewer than three commas
    // leaves `at` at or past `close`, and it stays as it is.
    for (int commas = 0; at < close && commas < 3; ++commas) at = body.find(',', at + 1);
    std::size_t next = close + 1;
    if (at < close) {
      body.insert(at + 1, more);
      // The insertion moved the closing quote by `digits`; without this the search would resume
      // inside the same record and take its closing quote for an opening one.
      next += digits;
    }
    open = body.find('"', next);
  }
}

// Snapshot records with distinct eight-digit codes until the body holds `bytes` bytes.
std::string ManyRecords(std::size_t bytes) {
  std::string body = "var quote_123={rank:[";
  body.reserve(bytes + 64);
  char record[96];
  // The size is tested before each record, so the body ends up with at least `bytes` bytes and
  // overshoots by no more than one record and the closing text.
  for (unsigned i = 0; body.size() < bytes; ++i) {
    // The modulo holds the code to eight digits. A record takes about 60 bytes at most, even with
    // a ten-digit i, so `n` stays within the buffer.
    const int n = std::snprintf(record, sizeof record, "%s\"1,%08u,股票%u,10.00,0.10,1.00%%,2.00%%,12345\"",
                                i ? "," : "", i % 100000000u, i);
    body.append(record, static_cast<std::size_t>(n));
  }
  return body + "],pages:1}";
}

// The snapshot answer `body` with records 900001-900010 first, named to forge lines, move a
// terminal, reorder a cell or run as a spreadsheet formula.
std::string WithHostileNames(const std::string& body) {
  static const char* const kNames[] = {
      ("ABC\u202E" "FDP.exe txt"),  // a right-to-left override: shown as "ABCtxt exe.PDF"
      "上行\u2028下行",           // a line separator
      "\x1b[31m红\x1b[0m",        // terminal escapes
      "铃\x07声",                  // BEL
      "竖\x0b表\x0c页",            // VT, FF
      "隔\u2066离\u2069开",        // an isolate
      "\u3000=1+2",                // formulas after an ideographic space,
      "\u00a0@SUM(A1)",            // a no-break space
      " -2+3",                     // and a plain one
      "C1\xc2\x85控",              // NEL, a C1 control
  };
  // The records go right after the first '['. The limits and breadth answers have none and come
  // back unchanged.
  const std::size_t at = body.find('[');
  if (at == std::string::npos) return body;
  std::string records;
  // Every record ends with a comma, so the body's own first record can follow directly. The
  // padding makes i = 0 give 900001 and i = 9 give 900010.
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    records += "\"1,9000" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ',' + kNames[i] +
               ",10.00,0.10,1.00%,2.00%,12345\",";
  return body.substr(0, at + 1) + records + body.substr(at + 1);
}

// Holds the one market that all the routes share. The handlers keep `this`, so the object must
// stay in place until the server has stopped listening.
class QuoteServer {
 public:
  explicit QuoteServer(const Options& o) : m_options(o), m_answers(o.stocks, o.seed) {}

  // Registers the endpoints. Main thread, before listening.
  void Install(httplib::Server& svr) {
    Route(svr, "/EM_Quote2010NumericApplication/index.aspx", "snapshot", [](QuoteAnswers& a, const httplib::Request& req) {
      int pageSize = 0;
      // A missing or non-numeric pageSize gives 0, which Snapshot takes as all records.
      if (req.has_param("pageSize")) pageSize = std::atoi(req.get_param_value("pageSize").c_str());
      return a.Snapshot(pageSize);
    });
    Route(svr, "/action/stock-dynamic/dpwdj/getWdjInfo.jspa", "limits",
          [](QuoteAnswers& a, const httplib::Request&) { return a.LimitStats(); });
    Route(svr, "/data/feed/HSRANK_COUNT_SHA,HSRANK_COUNT_SZA", "breadth",
          [](QuoteAnswers& a, const httplib::Request&) { return a.Breadth(); });
    Route(svr, "/EM_Finance2014NumericApplication/JS.aspx", "index",
          [](QuoteAnswers& a, const httplib::Request&) { return a.IndexQuotes(); });
  }

 private:
  using Builder = std::string (*)(QuoteAnswers&, const httplib::Request&);

  // httplib matches route patterns as regular expressions, where a plain '.' would match any
  // character: `JS.aspx` becomes `JS\.aspx`.
  static std::string Escape(const char* path) {
    std::string out;
    for (const char* p = path; *p; ++p) {
      if (std::strchr(".+*?()[]{}|^$\\", *p)) out += '\\';
      out += *p;
    }
    return out;
  }

  void Route(httplib::Server& svr, const char* path, const std::string& endpoint, Builder build) {
    // The endpoint and builder are captured by value, because the handler runs long after Route
    // has returned.
    svr.Get(Escape(path), [this, endpoint, build](const httplib::Request& req, httplib::Response& res) {
      const auto f = m_options.faults.find(endpoint);
      const std::string fault = f == m_options.faults.end() ? "" : f->second;
      std::string body;
      {
        // httplib calls handlers from several threads. Stepping and building under one lock make
        // each body show a single state of the market; the lock ends before the faults, so a slow
        // answer does not hold up the other endpoints.
        std::lock_guard lock(m_mutex);
        // Every request moves the market, even one whose body is then thrown away for a fault.
        m_answers.Step();
        body = fault == "garbage" ? m_answers.Garbage(2000) : build(m_answers, req);
      }
      const char* type = "application/javascript; charset=utf-8";
      // `status500` sets the status to 500 and puts the same digits in the page; the built body is
      // not used.
      if (fault.compare(0, 6, "status") == 0) {
        res.status = std::atoi(fault.c_str() + 6);
        res.set_content("<html><head><title>Error</title></head><body><h1>" + fault.substr(6) +
                            " Server Error</h1></body></html>",
                        "text/html; charset=utf-8");
        return;
      }
      if (fault.compare(0, 8, "goodbody") == 0) {
        res.status = std::atoi(fault.c_str() + 8);
        res.set_content(body, type);
        return;
      }
      if (fault == "empty") body.clear();
      // One size with three meanings: the number of brackets for `deep`, the digits added to each
      // record for `longfield`, and the least body size for `many`.
      const auto faultBytes = static_cast<std::size_t>(m_options.faultBytes);
      if (fault == "deep") body = DeepBody(endpoint, faultBytes);
      if (fault == "longfield") LengthenField3(body, faultBytes);
      if (fault == "many") body = ManyRecords(faultBytes);
      if (fault == "hostilenames") body = WithHostileNames(body);
      // The count of 1 is needed: a plain "\0" literal would convert to an empty string and insert
      // nothing.
      if (fault == "nul") InsertMiddle(body, std::string(1, '\0'));
      // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one, and 0xFF never occurs in
      // UTF-8.
      if (fault == "badutf8") InsertMiddle(body, "\xC3\x28\xFF");
      if (fault == "slow") {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.slowSeconds);
        // Waits in steps of 50 ms so that a stop need not sit out the whole delay; the normal body
        // is sent afterwards.
        while (!g_stopping && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      if (fault == "huge") {
        // The cast comes first so that the product is computed in size_t: the largest setting,
        // 4096 MiB, does not fit an int.
        const std::size_t huge = static_cast<std::size_t>(m_options.hugeMib) * 1024u * 1024u;
        // httplib calls this again and again until `huge` bytes are written, so the body is never
        // held in memory: 80 MiB go out in at least 1280 calls of up to 64 KiB. Returning false on
        // a stop breaks the answer off.
        res.set_content_provider(huge, "text/plain", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static const std::string chunk(64 * 1024, 'x');
          if (g_stopping) return false;
          (void)offset;
          return sink.write(chunk.data(), std::min(length, chunk.size()));
        });
        return;
      }
      res.set_content(body, type);
    });
  }

  const Options m_options;
  std::mutex m_mutex;
  QuoteAnswers m_answers;  // guarded by m_mutex
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Status 1, for help or version, is a success for the caller; other non-zero values exit with 2.
  if (int r = ParseArgs(argc, argv, options)) return r == 1 ? 0 : 2;

  // SIGINT and SIGTERM are taken by a thread of their own (blocked in every other thread).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);  // sent by main to end the signal thread
  // A shell starts background jobs with SIGINT ignored; an ignored signal never reaches
  // sigwait, so the default disposition is restored first.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // Threads inherit this mask, so it must be set before any is started; otherwise a stop signal
  // could land on another thread and kill the process. A signal that comes before the signal
  // thread is ready stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that leaves in the middle of an answer then causes a failed write, not the end of the
  // process.
  signal(SIGPIPE, SIG_IGN);

  httplib::Server svr;
  // Listening ends only when httplib's worker threads have finished, so short timeouts keep idle
  // or stuck connections from delaying the stop.
  svr.set_keep_alive_timeout(1);
  svr.set_read_timeout(5);
  svr.set_write_timeout(5);
  QuoteServer server(options);
  server.Install(svr);
  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "quote-server: %s %s ua=\"%s\" -> %d\n", Printable(req.method).c_str(),
                 Printable(LogTarget(req.target)).c_str(), Printable(req.get_header_value("User-Agent")).c_str(),
                 res.status);
  });

  int port = options.port;
  // With port 0 the system picks the port, and the bind call's result is the only source of its
  // number.
  if (port == 0) {
    port = svr.bind_to_any_port(options.address);
    if (port < 0) port = -1;
  } else if (!svr.bind_to_port(options.address, port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "quote-server: cannot listen on %s:%d\n", options.address.c_str(), options.port);
    return 1;
  }
  std::printf("quote-server listening on %s:%d\n", options.address.c_str(), port);
  // Into a pipe, standard output is buffered in blocks; without the flush a program waiting for
  // this line to learn the port would not see it.
  std::fflush(stdout);

  // Declared before the thread, which refers to it until the join below.
  std::atomic<bool> listenEnded{false};
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (sig == SIGUSR1) return;  // the server ended by itself
    // Set before stop(), so that slow and huge answers give up their worker threads while the
    // server shuts down.
    g_stopping = true;
    // stop() has no effect before the accept loop has started, so it is repeated until
    // listening has ended.
    while (!listenEnded) {
      svr.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const bool ok = svr.listen_after_bind();
  // Must come before the join, as it is what ends the loop around stop().
  listenEnded = true;
  // Wake the signal thread when listening ended for another reason.
  if (!g_stopping) pthread_kill(signalThread.native_handle(), SIGUSR1);
  // Needed on every path: destroying a std::thread that is still joinable ends the program.
  signalThread.join();
  std::fprintf(stderr, "quote-server: stopped\n");
  // A stop by signal counts as success whatever listen_after_bind returned.
  return ok || g_stopping ? 0 : 1;
}
