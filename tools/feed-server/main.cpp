// feed-server: the bundled stand-in for the feed server. Pushes list frames for the five
// lists and notice frames, built from the synthetic market, to every client that connects,
// with switches that break the stream in the ways a real network or server can.
//
// With --replay it serves a day of the journal instead, at the recorded pace.
//
// One thread per client, so a slow reader blocks only its own sender.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SyntheticMarket.h"
#include "VennorVersion.h"
#include "FrameBuilder.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "journal/ReplayPace.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::string address = "127.0.0.1";
  int port = 12345;
  int listIntervalMs = 1000;
  int noticeIntervalMs = 3000;
  int noticeBytes = 0;       // > 0: every notice padded to this many payload bytes
  bool noticeFlood = false;  // notices back to back, as fast as the client reads
  double framesPerSecond = 0;  // > 0: list frames one at a time at this rate
  int rankingRecords = 20;
  std::uint32_t seed = 1;
  bool fragment = false;
  bool byteAtATime = false;
  int fragmentPauseUs = 200;
  bool badMagic = false;
  bool badChecksum = false;
  bool oversize = false;
  bool unknownKind = false;
  bool letterCode = false;
  bool badListId = false;
  std::int32_t badListIdValue = 0;
  int faultEvery = 5;
  long dropAfter = 0;
  std::vector<std::string> rawFiles;  // connection k gets file k (the last for later ones)
  bool rawThenClose = false;
  bool rawThenReset = false;
  // Bench switches.
  std::string stampFile;  // stamp every list frame and log it here
  int onlyList = 0;       // 1000..1004: no other list
  long frameLimit = 0;    // > 0: no list frames after this many on a connection
  bool backToBack = false;
  // Replay.
  std::string replayPath;  // non-empty: serve this journal's day instead of the market
  QString replayDay;       // empty: the latest day in the journal
  double speed = 1;        // the recorded pauses are divided by this
  std::vector<std::string> given;  // the options on the command line, for what --replay refuses
};

// What --replay works with; every other switch shapes the synthetic frames.
bool WorksWithReplay(const std::string& option) {
  for (const char* ok : {"--address", "--port", "--replay", "--date", "--speed", "--fragment", "--byte-at-a-time",
                         "--fragment-pause-us"})
    if (option == ok) return true;
  return false;
}

void PrintHelp() {
  std::printf(
      "usage: feed-server [options]\n"
      "Pushes feed frames (five lists and notices) to every client on ADDRESS:PORT.\n"
      "  --address IPV4            listen address (default 127.0.0.1)\n"
      "  --port N                  listen port (default 12345)\n"
      "  --list-interval-ms N      one round of the five list frames every N ms (default 1000)\n"
      "  --notice-interval-ms N    one notice every N ms (default 3000; 0 = no notices)\n"
      "  --frames-per-second F     send list frames one by one at F per second instead of rounds\n"
      "  --ranking-records N       records in each ranking list frame, 1..234 (default 20)\n"
      "  --seed N                  market seed (default 1)\n"
      "Replay:\n"
      "  --replay PATH             serve the frames and notices a window recorded in the journal PATH,\n"
      "                            in order, to every client from the start of the day, then idle\n"
      "  --date YYYY-MM-DD         the day to replay (default: the latest day in the journal)\n"
      "  --speed X                 play X times as fast as recorded (default 1; 0.01..100000)\n"
      "                            With --replay only --address, --port, --fragment, --byte-at-a-time\n"
      "                            and --fragment-pause-us work; the other switches are refused.\n"
      "Faults:\n"
      "  --fragment                write every frame in random pieces of 1..16 bytes\n"
      "  --byte-at-a-time          write every frame one byte at a time\n"
      "  --fragment-pause-us N     pause between pieces (default 200)\n"
      "  --bad-magic               every K-th frame is replaced by a lone header opening CE EF\n"
      "  --bad-checksum            every K-th frame carries a checksum off by one\n"
      "  --oversize                every K-th list frame is a lone header claiming 235 records\n"
      "  --unknown-kind            every K-th frame is preceded by a lone header of kind 1002\n"
      "  --letter-code             every K-th list frame starts with a code beginning with a letter\n"
      "  --bad-list-id ID          every K-th list frame carries list id ID (-2147483648..2147483647)\n"
      "  --notice-bytes N          pad every notice to N payload bytes, 4..16382 (huge notices)\n"
      "  --notice-flood            send notices back to back, as fast as the client reads them\n"
      "  --fault-every K           the K of the switches above (default 5)\n"
      "  --drop-after N            close each connection after N frames\n"
      "  --raw FILE                send the bytes of FILE to each client instead of frames, then idle;\n"
      "                            repeatable: the k-th connection gets the k-th file, later ones the last\n"
      "  --raw-then-close          with --raw: close the connection after the file\n"
      "  --raw-then-reset          with --raw: reset the connection (RST) after the file\n"
      "Bench:\n"
      "  --stamp FILE              every list frame's first record gets the frame's sequence number\n"
      "                            (1, 2, ... per connection) as its change and the CLOCK_MONOTONIC\n"
      "                            write time (ns) in its unused bytes; FILE gets \"seq listId ns\" lines\n"
      "  --only-list ID            send list ID (1000..1004) only\n"
      "  --frame-limit N           send no more list frames after N on a connection (it stays open)\n"
      "  --back-to-back            write pre-built list frames back to back, as fast as the client reads\n"
      "  --help                    this text\n"
      "  --version                 the version\n"
      "Ends on SIGINT or SIGTERM.\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    o.given.push_back(a);
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "feed-server: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    auto number = [&](const char* name, auto& out, double lo, double hi) {
      const char* v = value(name);
      if (!v) return false;
      char* end = nullptr;
      const double d = std::strtod(v, &end);
      if (end == v || *end != '\0' || d < lo || d > hi) {
        std::fprintf(stderr, "feed-server: bad value for %s: %s\n", name, v);
        return false;
      }
      out = static_cast<std::remove_reference_t<decltype(out)>>(d);
      return true;
    };
    if (a == "--help" || a == "-h") {
      PrintHelp();
      std::exit(0);
    } else if (a == "--version") {
      std::printf("feed-server %s\n", VENNOR_VERSION);
      std::exit(0);
    } else if (a == "--address") {
      const char* v = value("--address");
      if (!v) return false;
      o.address = v;
    } else if (a == "--port") {
      if (!number("--port", o.port, 1, 65535)) return false;
    } else if (a == "--list-interval-ms") {
      if (!number("--list-interval-ms", o.listIntervalMs, 1, 3600000)) return false;
    } else if (a == "--notice-interval-ms") {
      if (!number("--notice-interval-ms", o.noticeIntervalMs, 0, 3600000)) return false;
    } else if (a == "--frames-per-second") {
      if (!number("--frames-per-second", o.framesPerSecond, 0.001, 1e7)) return false;
    } else if (a == "--ranking-records") {
      if (!number("--ranking-records", o.rankingRecords, 1, 234)) return false;
    } else if (a == "--seed") {
      if (!number("--seed", o.seed, 0, 4294967295.0)) return false;
    } else if (a == "--fragment") {
      o.fragment = true;
    } else if (a == "--byte-at-a-time") {
      o.byteAtATime = true;
    } else if (a == "--fragment-pause-us") {
      if (!number("--fragment-pause-us", o.fragmentPauseUs, 0, 1000000)) return false;
    } else if (a == "--bad-magic") {
      o.badMagic = true;
    } else if (a == "--bad-checksum") {
      o.badChecksum = true;
    } else if (a == "--oversize") {
      o.oversize = true;
    } else if (a == "--unknown-kind") {
      o.unknownKind = true;
    } else if (a == "--letter-code") {
      o.letterCode = true;
    } else if (a == "--bad-list-id") {
      o.badListId = true;
      if (!number("--bad-list-id", o.badListIdValue, -2147483648.0, 2147483647.0)) return false;
    } else if (a == "--notice-bytes") {
      if (!number("--notice-bytes", o.noticeBytes, 4, kPayloadBufferSize - 2)) return false;
    } else if (a == "--notice-flood") {
      o.noticeFlood = true;
    } else if (a == "--fault-every") {
      if (!number("--fault-every", o.faultEvery, 1, 1e9)) return false;
    } else if (a == "--drop-after") {
      if (!number("--drop-after", o.dropAfter, 1, 1e15)) return false;
    } else if (a == "--raw") {
      const char* v = value("--raw");
      if (!v) return false;
      o.rawFiles.push_back(v);
    } else if (a == "--raw-then-close") {
      o.rawThenClose = true;
    } else if (a == "--raw-then-reset") {
      o.rawThenReset = true;
    } else if (a == "--stamp") {
      const char* v = value("--stamp");
      if (!v) return false;
      o.stampFile = v;
    } else if (a == "--only-list") {
      if (!number("--only-list", o.onlyList, kFirstListId, kFirstListId + 4)) return false;
    } else if (a == "--frame-limit") {
      if (!number("--frame-limit", o.frameLimit, 1, 1e15)) return false;
    } else if (a == "--back-to-back") {
      o.backToBack = true;
    } else if (a == "--replay") {
      const char* v = value("--replay");
      if (!v) return false;
      o.replayPath = v;
    } else if (a == "--date") {
      const char* v = value("--date");
      if (!v) return false;
      o.replayDay = QString::fromLocal8Bit(v);
      if (!journal::IsDay(o.replayDay)) {
        std::fprintf(stderr, "feed-server: bad value for --date: %s\n", v);
        return false;
      }
    } else if (a == "--speed") {
      if (!number("--speed", o.speed, 0.01, 100000)) return false;
    } else {
      std::fprintf(stderr, "feed-server: unknown option %s (see --help)\n", a.c_str());
      return false;
    }
  }
  for (const std::string& a : o.given) {
    if (a.rfind("--", 0) != 0) continue;  // a value
    if (!o.replayPath.empty() && !WorksWithReplay(a)) {
      std::fprintf(stderr, "feed-server: %s does not work with --replay\n", a.c_str());
      return false;
    }
    if (o.replayPath.empty() && (a == "--date" || a == "--speed")) {
      std::fprintf(stderr, "feed-server: %s needs --replay\n", a.c_str());
      return false;
    }
  }
  return true;
}

// ---- stopping -------------------------------------------------------------------------

int g_signalPipe[2] = {-1, -1};
std::mutex g_stopMutex;
std::condition_variable g_stopCv;
bool g_stop = false;  // GUARDED_BY(g_stopMutex)

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Sleeps until `deadline` or the stop; false on stop.
bool SleepUntil(Clock::time_point deadline) {
  std::unique_lock lock(g_stopMutex);
  return !g_stopCv.wait_until(lock, deadline, [] { return g_stop; });
}

bool Stopping() {
  std::lock_guard lock(g_stopMutex);
  return g_stop;
}

// ---- frames ---------------------------------------------------------------------------

const char16_t* const kSectors[] = {u"半导体", u"新能源", u"医药生物", u"券商", u"白酒", u"军工",
                                    u"人工智能", u"光伏", u"煤炭", u"房地产", u"汽车整车", u"银行"};

// The market and everything drawn from it; shared by all client threads.
class FrameSource {
 public:
  FrameSource(const Options& o) : m_options(o), m_market(3000, o.seed) { Rank(); }

  // A list frame for `listId`; `letterCode` makes the first record's code start with a letter.
  Bytes ListFrame(int listId, bool letterCode) {
    std::lock_guard lock(m_mutex);
    MaybeStep();
    std::uniform_real_distribution<float> gain(-8.0f, 25.0f), speed(-2.0f, 3.0f), ratio(0.3f, 9.0f),
        score(-40.0f, 100.0f);
    std::vector<int> picks;
    const int top = static_cast<int>(m_ranked.size());
    if (listId == kFirstListId + 4) {
      for (int i = 0; i < m_options.rankingRecords; ++i) picks.push_back(m_ranked[i % top]);
    } else {
      const int n = 4 + static_cast<int>(m_market.Rng()() % 5);
      for (int i = 0; i < n; ++i) picks.push_back(m_ranked[m_market.Rng()() % std::min(top, 300)]);
    }
    std::vector<PickRecord> records;
    auto& rng = m_market.Rng();
    for (std::size_t i = 0; i < picks.size(); ++i) {
      const SyntheticStock& s = m_market.Stocks()[static_cast<std::size_t>(picks[i])];
      PickRecord r;
      std::memcpy(r.code.data(), s.code.data(), std::min<std::size_t>(s.code.size(), 6));
      if (letterCode && i == 0) r.code[0] = 'A';
      r.price = static_cast<float>(s.price);
      r.changePct = static_cast<float>(m_market.ChangePct(s));
      r.gainPct = gain(rng);
      r.riseSpeedPct = speed(rng);
      r.volumeRatio = ratio(rng);
      r.mainForce = score(rng);
      r.institution = score(rng);
      r.boost = score(rng);
      r.longShort = score(rng);
      r.cumulative = score(rng);
      r.bullCatch = score(rng);
      records.push_back(r);
    }
    return EncodeListFrame(listId, records);
  }

  Bytes NoticeFrame() {
    std::lock_guard lock(m_mutex);
    MaybeStep();
    auto& rng = m_market.Rng();
    const SyntheticStock& s = m_market.Stocks()[static_cast<std::size_t>(m_ranked[rng() % 50])];
    const QString sector = QString::fromUtf16(kSectors[rng() % std::size(kSectors)]);
    const QString code = QString::fromStdString(s.code);
    QString text;
    switch (rng() % 4) {
      case 0:
        text = QStringLiteral("【盘中快讯】%1(%2)快速拉升，现报%3元，涨幅%4%。")
                   .arg(s.name, code, QString::number(s.price, 'f', 2),
                        QString::number(m_market.ChangePct(s), 'f', 2));
        break;
      case 1:
        text = QStringLiteral("【资金动向】%1板块主力资金净流入%2亿元，%3领涨。")
                   .arg(sector, QString::number(1 + rng() % 4000 / 100.0, 'f', 2), s.name);
        break;
      case 2:
        text = QStringLiteral("【公告速递】%1(%2)发布业绩预告，预计净利润同比增长%3%。")
                   .arg(s.name, code, QString::number(5 + rng() % 300));
        break;
      default:
        text = QStringLiteral("【市场综述】沪深两市成交额%1亿元，%2板块表现活跃。")
                   .arg(QString::number(6000 + rng() % 6000), sector);
        break;
    }
    // Padded with full stops to the asked size (the zero unit included).
    const qsizetype units = m_options.noticeBytes / 2 - 1;
    if (units > text.size()) text += QString(units - text.size(), QChar(u'。'));
    // UTF-16LE text and a terminating zero unit.
    return EncodeNoticeFrame(EncodeNoticePayload(text));
  }

 private:
  void MaybeStep() {
    const auto now = Clock::now();
    if (now - m_lastStep < std::chrono::milliseconds(500)) return;
    m_lastStep = now;
    m_market.Step();
    Rank();
  }
  void Rank() {
    const auto& stocks = m_market.Stocks();
    m_ranked.resize(stocks.size());
    for (std::size_t i = 0; i < m_ranked.size(); ++i) m_ranked[i] = static_cast<int>(i);
    std::partial_sort(m_ranked.begin(), m_ranked.begin() + std::min<std::size_t>(300, m_ranked.size()),
                      m_ranked.end(), [&](int a, int b) {
                        return m_market.ChangePct(stocks[static_cast<std::size_t>(a)]) >
                               m_market.ChangePct(stocks[static_cast<std::size_t>(b)]);
                      });
  }

  const Options& m_options;
  std::mutex m_mutex;
  SyntheticMarket m_market;  // GUARDED_BY(m_mutex)
  std::vector<int> m_ranked;  // GUARDED_BY(m_mutex): stock indexes by change, best first
  Clock::time_point m_lastStep = Clock::now();  // GUARDED_BY(m_mutex)
};

Bytes LoneHeader(std::uint16_t magic, std::int32_t kind, std::uint32_t listBytes) {
  return EncodeHeader(magic, FrameHeader::kSize, kind, kFirstListId + 4, 0, listBytes);
}

// ---- bench stamps ---------------------------------------------------------------------

std::mutex g_stampMutex;
std::FILE* g_stampLog = nullptr;  // GUARDED_BY(g_stampMutex)

long long MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Puts `seq` into the first record's change and the write time into its unused bytes, fixes
// the checksum and logs the frame. Call just before the frame is written.
void StampListFrame(Bytes& frame, long seq) {
  std::uint8_t* record = frame.data() + FrameHeader::kSize;
  wire::PutF32(record + PickRecord::kFloatsAt + 2 * 4, static_cast<float>(seq));  // changePct
  const long long now = MonotonicNs();
  const std::uint64_t stamp = static_cast<std::uint64_t>(now);
  for (int i = 0; i < 8; ++i)
    record[PickRecord::kSize - PickRecord::kUnusedBytes + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  const FrameHeader h = FrameHeader::Decode(frame.data());
  frame[FrameHeader::kChecksum] = FrameChecksum(record, static_cast<long>(h.listBytes));
  std::lock_guard lock(g_stampMutex);
  if (g_stampLog) std::fprintf(g_stampLog, "%ld %d %lld\n", seq, h.listId, now);
}

// ---- clients --------------------------------------------------------------------------

struct Client {
  std::mutex mutex;
  int fd = -1;  // GUARDED_BY(mutex); -1 once the client thread has closed it
  std::atomic<bool> done{false};
  std::thread thread;
};

class Sender {
 public:
  Sender(int fd, const Options& o, std::uint32_t seed) : m_fd(fd), m_options(o), m_rng(seed) {}

  // Writes `data`, in pieces when asked; false when the connection is gone or on stop.
  bool Send(const Bytes& data) {
    const bool pieces = m_options.fragment || m_options.byteAtATime;
    std::size_t at = 0;
    while (at < data.size()) {
      std::size_t n = data.size() - at;
      if (pieces) n = std::min<std::size_t>(n, m_options.byteAtATime ? 1 : 1 + m_rng() % 16);
      const ssize_t w = ::send(m_fd, data.data() + at, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += static_cast<std::size_t>(w);
      if (pieces && at < data.size() && m_options.fragmentPauseUs > 0 &&
          !SleepUntil(Clock::now() + std::chrono::microseconds(m_options.fragmentPauseUs)))
        return false;
    }
    return true;
  }

 private:
  int m_fd;
  const Options& m_options;
  std::mt19937 m_rng;
};

void ServeBackToBack(int fd, const Options& o, FrameSource& source, std::uint32_t clientSeed) {
  Sender sender(fd, o, clientSeed);
  Bytes block;
  for (int i = 0; i < 64; ++i) {
    const Bytes frame = source.ListFrame(o.onlyList ? o.onlyList : kFirstListId + i % 5, false);
    block.insert(block.end(), frame.begin(), frame.end());
  }
  while (!Stopping() && sender.Send(block)) {
  }
}

void ServeFrames(int fd, const Options& o, FrameSource& source, std::uint32_t clientSeed, std::uint32_t clientIndex) {
  Sender sender(fd, o, clientSeed);
  const int lists[] = {kFirstListId + 4, kFirstListId, kFirstListId + 1, kFirstListId + 2, kFirstListId + 3};
  long frames = 0;      // frames sent on this connection, faults included
  long faultIndex = 0;  // frames that count towards --fault-every
  auto fault = [&](long index) { return index % o.faultEvery == 0; };
  auto send = [&](const Bytes& b) {
    if (!sender.Send(b)) return false;
    ++frames;
    return !(o.dropAfter > 0 && frames >= o.dropAfter);
  };
  auto sendList = [&](int listId) {
    ++faultIndex;
    const bool faulty = fault(faultIndex);
    if (faulty && o.unknownKind && !send(LoneHeader(kFrameMagic, 1002, 0))) return false;
    if (faulty && o.badMagic) return send(LoneHeader(0xEFCE, kListFrameKind, 70));
    if (faulty && o.oversize) return send(LoneHeader(kFrameMagic, kListFrameKind, 235 * PickRecord::kSize));
    Bytes frame = source.ListFrame(listId, faulty && o.letterCode);
    if (faulty && o.badChecksum) frame[FrameHeader::kChecksum] = static_cast<std::uint8_t>(frame[FrameHeader::kChecksum] + 1);
    if (faulty && o.badListId) wire::PutI32(frame.data() + FrameHeader::kListId, o.badListIdValue);
    return send(frame);
  };

  const auto start = Clock::now();
  const auto listInterval = std::chrono::milliseconds(o.listIntervalMs);
  const auto noticeInterval = std::chrono::milliseconds(o.noticeIntervalMs);
  auto nextList = start;
  auto nextNotice = start;  // a notice at once, so that short connections get one too
  // Each connection starts its rounds at another list, so that faults and early drops do not
  // always hit the same list.
  const std::uint32_t rotate = clientIndex % 5;
  long paced = 0;  // frames-per-second mode: list frames sent so far
  long listed = 0;  // list frames sent (for --stamp and --frame-limit)
  auto listFor = [&](long k) { return o.onlyList ? o.onlyList : lists[(k + rotate) % 5]; };
  auto listsDone = [&] { return o.frameLimit > 0 && listed >= o.frameLimit; };
  auto sendBenchList = [&](int listId) {
    if (o.stampFile.empty()) {
      ++listed;
      return sendList(listId);
    }
    ++faultIndex;
    Bytes frame = source.ListFrame(listId, o.letterCode && fault(faultIndex));
    StampListFrame(frame, ++listed);
    return send(frame);
  };
  for (;;) {
    const auto now = Clock::now();
    if (o.noticeFlood || (o.noticeIntervalMs > 0 && now >= nextNotice)) {
      Bytes notice = source.NoticeFrame();
      ++faultIndex;
      if (fault(faultIndex) && o.badChecksum) notice[FrameHeader::kChecksum] ^= 0x01;
      if (!send(notice)) return;
      nextNotice += noticeInterval;
      if (nextNotice < now) nextNotice = now + noticeInterval;
    }
    if (o.framesPerSecond > 0) {
      const auto due = static_cast<long>(std::chrono::duration<double>(now - start).count() * o.framesPerSecond) + 1;
      for (int batch = 0; paced < due && batch < 1000 && !listsDone(); ++batch, ++paced)
        if (!sendBenchList(listFor(paced))) return;
      nextList = start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(paced) / o.framesPerSecond));
    } else if (now >= nextList) {
      for (std::uint32_t i = 0; i < (o.onlyList ? 1u : 5u) && !listsDone(); ++i)
        if (!sendBenchList(listFor(i))) return;
      nextList += listInterval;
      if (nextList < now) nextList = now + listInterval;
    }
    if (!o.stampFile.empty()) {
      std::lock_guard lock(g_stampMutex);
      if (g_stampLog) std::fflush(g_stampLog);
    }
    if (o.noticeFlood) {
      if (Stopping()) return;
      continue;
    }
    // Past the frame limit the connection stays open for notices only.
    auto wake = listsDone() ? Clock::now() + std::chrono::seconds(1) : nextList;
    if (o.noticeIntervalMs > 0) wake = std::min(wake, nextNotice);
    if (!SleepUntil(wake)) return;
  }
}

// Holds the connection until the client leaves or the server stops; what comes in is dropped.
void HoldOpen(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 100);
    if (Stopping()) return;
    if (r > 0) {
      char sink[256];
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
  }
}

void ServeRaw(int fd, const Options& o, const Bytes& raw, std::uint32_t clientSeed) {
  Sender sender(fd, o, clientSeed);
  if (!sender.Send(raw)) return;
  if (o.rawThenReset) {
    // A zero linger time makes the close send RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return;
  }
  if (o.rawThenClose) return;
  HoldOpen(fd);
}

// The day of the journal, frame by frame at the recorded pace, read in pieces by a reader of
// this thread's own; then the connection idles.
void ServeReplay(int fd, const Options& o, std::uint32_t clientSeed, std::uint32_t clientIndex) {
  Sender sender(fd, o, clientSeed);
  QString error;
  const auto reader = journal::JournalReader::Open(QString::fromLocal8Bit(o.replayPath.c_str()), &error);
  std::vector<journal::StoredFrame> piece;
  std::int64_t after = 0;
  long sent = 0;
  journal::ReplayPace pace(o.replayDay, o.speed);
  const auto start = Clock::now();
  do {
    if (!reader || !reader->ReadDayAfter(o.replayDay, after, 256, &piece, &error)) {
      std::fprintf(stderr, "feed-server: client %u: cannot read the journal: %s\n", clientIndex + 1, error.toUtf8().constData());
      return;
    }
    for (const journal::StoredFrame& f : piece) {
      after = f.id;
      const auto due = start + pace.Due(f.atMs);
      for (auto wake = journal::NextReplayWake(Clock::now(), due); wake < due; wake = journal::NextReplayWake(Clock::now(), due)) {
        if (!SleepUntil(wake)) return;
        std::fprintf(stderr, "feed-server: client %u: waiting out a recorded pause, %lld s to go\n", clientIndex + 1,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(due - Clock::now()).count()));
      }
      if (!SleepUntil(due)) return;
      Bytes frame;
      if (f.kind == kListFrameKind)
        frame = EncodeListFrame(f.listId, reinterpret_cast<const std::uint8_t*>(f.payload.constData()), f.RecordCount());
      else if (f.kind == kNoticeFrameKind)
        frame = EncodeNoticeFrame(EncodeNoticePayload(f.NoticeText()));
      else
        continue;
      if (!sender.Send(frame)) return;
      ++sent;
    }
  } while (piece.size() == 256);
  std::fprintf(stderr, "feed-server: client %u: replayed %ld frames of %s\n", clientIndex + 1, sent,
               o.replayDay.toUtf8().constData());
  HoldOpen(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;

  std::vector<Bytes> raws;
  for (const std::string& path : o.rawFiles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "feed-server: cannot read %s\n", path.c_str());
      return 2;
    }
    raws.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  if (!o.replayPath.empty()) {
    // Refuse a journal that cannot be replayed before listening, so that callers see why.
    QString error;
    const auto reader = journal::JournalReader::Open(QString::fromLocal8Bit(o.replayPath.c_str()), &error);
    if (!reader) {
      std::fprintf(stderr, "feed-server: %s\n", error.toUtf8().constData());
      return 2;
    }
    const std::vector<QString> days = reader->Days(&error);
    if (days.empty()) {
      std::fprintf(stderr, "feed-server: no frames in %s%s%s\n", o.replayPath.c_str(), error.isEmpty() ? "" : ": ",
                   error.toUtf8().constData());
      return 2;
    }
    if (o.replayDay.isEmpty()) o.replayDay = days.back();
    if (std::find(days.begin(), days.end(), o.replayDay) == days.end()) {
      std::fprintf(stderr, "feed-server: no frames of %s in %s\n", o.replayDay.toUtf8().constData(), o.replayPath.c_str());
      return 2;
    }
    // The whole day once: a row that is not a frame, or one too big to read, refuses the day
    // here rather than ending every client's replay part way.
    if (!reader->ReadDay(o.replayDay, 0, [](const journal::StoredFrame&) { return true; }, &error)) {
      std::fprintf(stderr, "feed-server: cannot replay %s of %s: %s\n", o.replayDay.toUtf8().constData(), o.replayPath.c_str(),
                   error.toUtf8().constData());
      return 2;
    }
    std::fprintf(stderr, "feed-server: replaying %s of %s at %g times the recorded pace\n",
                 o.replayDay.toUtf8().constData(), o.replayPath.c_str(), o.speed);
  }

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.address.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "feed-server: not an IPv4 address: %s\n", o.address.c_str());
    return 2;
  }

  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction act{};
  act.sa_handler = OnSignal;
  sigemptyset(&act.sa_mask);
  ::sigaction(SIGINT, &act, nullptr);
  ::sigaction(SIGTERM, &act, nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "feed-server: cannot listen on %s:%d: %s\n", o.address.c_str(), o.port,
                 std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "feed-server: listening on %s:%d\n", o.address.c_str(), o.port);

  if (!o.stampFile.empty()) {
    g_stampLog = std::fopen(o.stampFile.c_str(), "w");
    if (!g_stampLog) {
      std::fprintf(stderr, "feed-server: cannot write %s\n", o.stampFile.c_str());
      return 2;
    }
  }
  FrameSource source(o);  // not drawn from when replaying
  std::list<std::unique_ptr<Client>> clients;
  std::uint32_t clientCount = 0;
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
    // Join the threads of clients that have gone.
    for (auto it = clients.begin(); it != clients.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the pending connection stays queued; do not spin on it.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (o.fragment || o.byteAtATime) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    Client* c = client.get();
    const std::uint32_t index = clientCount++;
    const std::uint32_t seed = o.seed * 7919u + index;
    std::fprintf(stderr, "feed-server: client %u connected\n", index + 1);
    c->thread = std::thread([c, fd, seed, index, &o, &source, &raws] {
      if (!o.replayPath.empty()) {
        ServeReplay(fd, o, seed, index);
      } else if (!raws.empty()) {
        ServeRaw(fd, o, raws[std::min<std::size_t>(index, raws.size() - 1)], seed);
      } else if (o.backToBack) {
        ServeBackToBack(fd, o, source, seed);
      } else {
        ServeFrames(fd, o, source, seed, index);
      }
      {
        std::lock_guard lock(c->mutex);
        ::close(c->fd);
        c->fd = -1;
      }
      c->done = true;
    });
    clients.push_back(std::move(client));
  }

  // Stop: wake every sleeping sender and unblock every blocked one, then join them.
  {
    std::lock_guard lock(g_stopMutex);
    g_stop = true;
  }
  g_stopCv.notify_all();
  for (auto& c : clients) {
    std::lock_guard lock(c->mutex);
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& c : clients) c->thread.join();
  ::close(listener);
  if (g_stampLog) std::fclose(g_stampLog);
  std::fprintf(stderr, "feed-server: stopped\n");
  return 0;
}
