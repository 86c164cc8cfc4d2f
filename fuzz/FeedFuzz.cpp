// SPDX-License-Identifier: GPL-3.0-or-later
// The feed receiver over real sockets, fed the same bytes cut in different ways.
//
// Input: 4 bytes that seed the cutting, then the streams of one or more connections,
// separated by kNextConnection. The first Connect adopts a socketpair whose peer sends the
// first stream; each reconnect adopts the next one, and once they are used up the
// connector fails (the message box path), which ends the run. A writer thread per
// connection sends its stream in chunks; SOCK_SEQPACKET keeps the chunk boundaries, so
// each Receive returns exactly one chunk.
//
// Invariants: whatever the cutting (whole, byte by byte or small pieces, derived sizes),
// the trace of outcomes, slot contents, notices, dialog calls and start-up calls is the
// same; a slot's count is 0..20 and listId 1000 + index; a stored frame changes its own
// slot's first count*70 bytes only; every other call leaves the slots as they were; the
// notice box text grows by the notice and "\r\n", and past its limit keeps whole lines from
// its end.
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "feed/FeedReceiver.h"
#include "platform/Log.h"
#include "surface/RecordingWindow.h"
#include "feed/Wire.h"
#include "platform/TcpSocket.h"
#include "surface/WindowSurface.h"

namespace {

constexpr std::uint8_t kNextConnection[] = {0xA5, 0x5A, '|', 'N', 'E', 'X', 'T', '|', 0x5A, 0xA5};
constexpr std::size_t kNextConnectionSize = sizeof kNextConnection;
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxChunk = 64 * 1024;  // one Receive takes at most the read buffer
constexpr std::size_t kMaxCalls = 200000;     // far above what any input can need
// Small, so that inputs of a few notices reach the trimming of the notice text.
constexpr std::size_t kNoticeLimit = 4096;

using Bytes = std::vector<std::uint8_t>;
using Chunks = std::vector<std::size_t>;

void Put(std::string& trace, const void* p, std::size_t n) { trace.append(static_cast<const char*>(p), n); }
void PutInt(std::string& trace, std::int64_t v) { Put(trace, &v, sizeof v); }
void PutText(std::string& trace, const QString& s) {
  PutInt(trace, s.size());
  Put(trace, s.utf16(), static_cast<std::size_t>(s.size()) * 2);
}

// Everything the receiver says to the window, appended to the trace in call order.
class TraceDialog : public RecordingWindow {
 public:
  explicit TraceDialog(std::string& trace) : m_trace(trace) {}
  void SetNoticeText(const QString& text) override {
    m_trace += 'T';
    PutText(m_trace, text);
    RecordingWindow::SetNoticeText(text);
  }
  void AppendNoticeText(const QString& text) override {
    m_trace += 'A';
    PutText(m_trace, text);
    RecordingWindow::AppendNoticeText(text);
  }
  void ScrollNoticeToBottom() override {
    m_trace += 'S';
    RecordingWindow::ScrollNoticeToBottom();
  }
  void MessageBox(const QString& text) override {
    m_trace += 'M';
    PutText(m_trace, text);
    RecordingWindow::MessageBox(text);
  }
  void SetLabelText(StatusLabel, const QString&) override { FUZZ_CHECK(false); }

 private:
  std::string& m_trace;
};

class CountingStartup : public ISocketStartup {
 public:
  int Startup(SocketVersion, SocketVersion* granted) override {
    ++startups;
    *granted = {2, 2};
    return 0;
  }
  int Cleanup() override {
    ++cleanups;
    return 0;
  }
  int startups = 0, cleanups = 0;
};

// Sends `stream` in `chunks` on `fd` (one message per chunk), then closes it. Stops early
// when the receiver has closed its end.
void WriteChunks(int fd, const Bytes* stream, Chunks chunks) {
  std::size_t at = 0;
  for (std::size_t n : chunks) {
    if (::send(fd, stream->data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    at += n;
  }
  ::close(fd);
}

// One way of cutting a stream into chunks of 1..kMaxChunk bytes.
using Cutter = Chunks (*)(std::size_t size, fuzz::Rng& rng);

Chunks Whole(std::size_t size, fuzz::Rng&) {
  Chunks c;
  for (std::size_t at = 0; at < size; at += kMaxChunk) c.push_back(std::min(kMaxChunk, size - at));
  return c;
}
// Byte by byte for short streams (512 bytes); pieces of 1..16 bytes for longer ones.
Chunks Small(std::size_t size, fuzz::Rng& rng) {
  Chunks c;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(size - at, size <= 512 ? 1 : rng.Between(1, 16));
    c.push_back(n);
    at += n;
  }
  return c;
}
// Sizes drawn from the seed: mostly a few bytes, sometimes around a header or a record,
// sometimes a few KiB.
Chunks Derived(std::size_t size, fuzz::Rng& rng) {
  Chunks c;
  for (std::size_t at = 0; at < size;) {
    std::size_t n;
    switch (rng.Next() % 4) {
      case 0: n = rng.Between(1, 3); break;
      case 1: n = rng.Between(25, 75); break;
      case 2: n = rng.Between(1, 200); break;
      default: n = rng.Between(1, 8192); break;
    }
    n = std::min(n, size - at);
    c.push_back(n);
    at += n;
  }
  return c;
}

void CheckSlotShape(const SlotSet& set) {
  for (std::size_t i = 0; i < set.items.size(); ++i) {
    const ListSlot& s = set.items[i];
    FUZZ_CHECK(s.count >= 0 && s.count <= kSlotRecords);
    FUZZ_CHECK(s.pending == 0 || s.pending == 1);
    if (s.pending == 0) {
      // Nothing takes the slots in this harness: a slot never stored keeps its first state.
      FUZZ_CHECK(s.count == 0 && s.listId == 0);
    } else {
      FUZZ_CHECK(s.listId == kFirstListId + static_cast<std::int32_t>(i));
      FUZZ_CHECK(s.count >= 1);
    }
  }
}

bool SameSlot(const ListSlot& a, const ListSlot& b) {
  return a.pending == b.pending && a.listId == b.listId && a.count == b.count && a.records == b.records;
}

// Runs the receiver over the streams cut by `cut`; returns the trace.
std::string Run(const std::vector<Bytes>& streams, Cutter cut, std::uint64_t seed) {
  // Thousands of connects per second: the operators' log would only slow the run.
  SetLogFile(QString());
  SetLogToStderr(false);
  std::string trace;
  fuzz::Rng rng(seed);
  std::vector<std::thread> writers;
  std::size_t next = 0;
  int diagnostics = 0;
  {
    TraceDialog dialog(trace);
    CountingStartup startup;
    FeedReceiver receiver(dialog, QStringLiteral("127.0.0.1"), startup, [&](std::string_view text) {
      FUZZ_CHECK(text == "dddddddddddddddd");
      ++diagnostics;
      trace += 'D';
    });
    std::vector<QString> notices;
    receiver.SetNoticeObserver([&](const QString& text) { notices.push_back(text); });
    {
      FeedLinkOptions link;
      link.firstRetryPause = link.longestRetryPause = std::chrono::milliseconds{0};
      receiver.SetLinkOptions(link);
      receiver.SetEveryFailureShown(true);  // the trace keeps one box per failed connect
    }
    receiver.SetNoticeTextLimit(kNoticeLimit);
    receiver.SetConnector([&](TcpSocket& socket) {
      if (next >= streams.size()) return false;
      int fds[2];
      FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0);
      writers.emplace_back(WriteChunks, fds[1], &streams[next], cut(streams[next].size(), rng));
      ++next;
      return socket.Adopt(fds[0]);
    });

    const bool first = receiver.Connect();
    trace += first ? 'C' : 'c';
    std::size_t calls = 0;
    while (first) {
      FUZZ_CHECK(++calls < kMaxCalls);
      std::array<ListSlot, kListCount> before;
      {
        std::lock_guard lock(receiver.Slots().mutex);
        before = receiver.Slots().items;
      }
      const QString noticeBefore = receiver.NoticeText();
      const int texts = dialog.NoticeWrites(), scrolls = dialog.Scrolls();
      const int boxes = static_cast<int>(dialog.Boxes().size());
      const int startups = startup.startups, cleanups = startup.cleanups;
      const std::size_t noticeCount = notices.size();

      receiver.ReceiveFrame();
      const FrameOutcome out = receiver.LastOutcome();
      trace += 'F';
      PutInt(trace, static_cast<int>(out.action));
      PutInt(trace, out.listId);
      PutInt(trace, out.count);
      PutInt(trace, out.connected);

      std::lock_guard lock(receiver.Slots().mutex);
      const SlotSet& set = receiver.Slots();
      CheckSlotShape(set);
      const int stored = out.action == FrameAction::ListStored ? out.listId - kFirstListId : -1;
      for (int i = 0; i < kListCount; ++i) {
        if (i != stored) FUZZ_CHECK(SameSlot(set.items[i], before[i]));
      }
      if (stored >= 0) {
        FUZZ_CHECK(stored < kListCount);
        const ListSlot& s = set.items[static_cast<std::size_t>(stored)];
        FUZZ_CHECK(s.pending == 1 && s.listId == out.listId && s.count == out.count);
        const std::size_t n = static_cast<std::size_t>(s.count) * PickRecord::kSize;
        FUZZ_CHECK(std::equal(s.records.begin() + static_cast<std::ptrdiff_t>(n), s.records.end(),
                              before[static_cast<std::size_t>(stored)].records.begin() + static_cast<std::ptrdiff_t>(n)));
        Put(trace, s.records.data(), n);
      }

      if (out.action == FrameAction::Notice) {
        FUZZ_CHECK(notices.size() == noticeCount + 1);
        const QString& text = notices.back();
        FUZZ_CHECK(!text.contains(QChar(0)));
        FUZZ_CHECK(text.size() <= kPayloadBufferSize / 2);
        const QString whole = receiver.NoticeText();
        const QString grown = noticeBefore + text + QStringLiteral("\r\n");
        if (static_cast<std::size_t>(grown.size()) <= kNoticeLimit) {
          FUZZ_CHECK(whole == grown);
        } else {
          // Whole lines dropped from the start, down to half the limit at most.
          FUZZ_CHECK(static_cast<std::size_t>(whole.size()) <= kNoticeLimit / 2);
          FUZZ_CHECK(grown.endsWith(whole));
          const qsizetype dropped = grown.size() - whole.size();
          FUZZ_CHECK(dropped == grown.size() || grown.mid(dropped - 2, 2) == QStringLiteral("\r\n"));
        }
        FUZZ_CHECK(dialog.NoticeWrites() == texts + 1 && dialog.NoticeText() == whole);
        FUZZ_CHECK(dialog.Scrolls() == scrolls + 1);
      } else {
        FUZZ_CHECK(notices.size() == noticeCount);
        FUZZ_CHECK(receiver.NoticeText() == noticeBefore);
        FUZZ_CHECK(dialog.NoticeWrites() == texts && dialog.Scrolls() == scrolls);
      }

      if (out.action == FrameAction::Reconnected) {
        FUZZ_CHECK(startup.startups == startups + 1 && startup.cleanups == cleanups + 1);
        FUZZ_CHECK(static_cast<int>(dialog.Boxes().size()) == boxes + (out.connected ? 0 : 1));
        if (!out.connected) {
          FUZZ_CHECK(dialog.Boxes().back() == QStringLiteral("连接服务器 失败"));
          break;  // no stream left
        }
      } else {
        FUZZ_CHECK(startup.startups == startups && startup.cleanups == cleanups &&
                   static_cast<int>(dialog.Boxes().size()) == boxes);
        FUZZ_CHECK(out.action != FrameAction::None && out.action != FrameAction::Stopped);
      }
    }
    trace += 'E';
    PutInt(trace, static_cast<std::int64_t>(next));
    PutInt(trace, diagnostics);
    PutInt(trace, startup.startups);
    PutInt(trace, startup.cleanups);
    // The receiver closes its last descriptor here, so every writer finishes.
  }
  for (std::thread& t : writers) t.join();
  return trace;
}

std::vector<Bytes> SplitStreams(const std::uint8_t* data, std::size_t size) {
  std::vector<Bytes> streams;
  const std::uint8_t* end = data + size;
  const std::uint8_t* at = data;
  while (streams.size() < kMaxConnections) {
    const std::uint8_t* cut = std::search(at, end, kNextConnection, kNextConnection + kNextConnectionSize);
    if (cut == end || streams.size() + 1 == kMaxConnections) {
      streams.emplace_back(at, end);
      break;
    }
    streams.emplace_back(at, cut);
    at = cut + kNextConnectionSize;
  }
  return streams;
}

void ReportDifference(const char* what, const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::fprintf(stderr, "traces differ (%s): sizes %zu and %zu, first difference at byte %zu\n", what, a.size(),
               b.size(), i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t seedBytes[4] = {};
  std::memcpy(seedBytes, data, std::min<std::size_t>(size, 4));
  const std::uint64_t seed = wire::U32(seedBytes);
  const std::size_t skip = std::min<std::size_t>(size, 4);
  const std::vector<Bytes> streams = SplitStreams(data + skip, size - skip);

  const std::string whole = Run(streams, Whole, seed);
  const std::string small = Run(streams, Small, seed);
  if (whole != small) ReportDifference("whole vs small pieces", whole, small);
  FUZZ_CHECK(whole == small);
  const std::string derived = Run(streams, Derived, seed);
  if (whole != derived) ReportDifference("whole vs derived pieces", whole, derived);
  FUZZ_CHECK(whole == derived);
  return 0;
}

#ifdef VENNOR_LIBFUZZER
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// The values worth trying in a 32-bit header field: the type's edges, the list id range and
// the edges of the size checks.
constexpr std::uint32_t kFieldEdges[] = {
    0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0x80000000u + 999, 0x80000000u + 1000,
    0x7FFFFFFFu - 999, 999, 1000, 1001, 1002, 1004, 1005, 29, 30, 31, 69, 70, 140, 1400, 16380, 16384, 16450,
    16412, 16413};
constexpr int kFieldOffsets[] = {FrameHeader::kFrameLength, FrameHeader::kKind, FrameHeader::kListId,
                                 FrameHeader::kListBytes};

// The offsets of the headers of the first stream, walked as the receiver reads them.
std::vector<std::size_t> HeaderOffsets(const std::uint8_t* data, std::size_t size) {
  std::vector<std::size_t> offsets;
  std::size_t at = 4;  // after the cutting seed
  while (at + FrameHeader::kSize <= size && offsets.size() < 4096) {
    offsets.push_back(at);
    const FrameHeader h = FrameHeader::Decode(data + at);
    std::size_t next = at + FrameHeader::kSize;
    if (h.magic == kFrameMagic && h.kind == kListFrameKind) {
      next += std::min<std::size_t>(h.listBytes / PickRecord::kSize * PickRecord::kSize, kPayloadBufferSize);
    } else if (h.magic == kFrameMagic && h.kind == kNoticeFrameKind && h.frameLength > FrameHeader::kSize) {
      next += std::min<std::size_t>(static_cast<std::size_t>(h.frameLength) - FrameHeader::kSize, kPayloadBufferSize);
    }
    at = next;
  }
  return offsets;
}

}  // namespace

// Half of the mutations set one 32-bit field of one frame header to an edge value and leave
// the rest of the frame, its checksum included, as it was: byte-level mutations seldom land
// on a field's exact offset in a stream of frames, and a list id near INT_MIN (whose slot
// index once overflowed) was not reached in 20 minutes without this.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  fuzz::Rng rng(seed);
  if (rng.Next() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::vector<std::size_t> headers = HeaderOffsets(data, size);
  if (headers.empty()) return LLVMFuzzerMutate(data, size, maxSize);
  const std::size_t header = headers[rng.Between(0, headers.size() - 1)];
  const int field = kFieldOffsets[rng.Between(0, std::size(kFieldOffsets) - 1)];
  std::uint32_t value = kFieldEdges[rng.Between(0, std::size(kFieldEdges) - 1)];
  if (rng.Next() % 4 == 0) value += static_cast<std::uint32_t>(rng.Between(0, 8)) - 4;  // a neighbour
  wire::PutU32(data + header + field, value);
  return size;
}
#endif
