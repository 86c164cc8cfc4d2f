// SPDX-License-Identifier: GPL-3.0-or-later
#include "Serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "feed/Wire.h"

namespace feedserver {

namespace {

// Runs one accept loop on the calling thread and one thread per client, which sends a journal's
// day, raw bytes, a repeated block or timed frames as the options say. SIGINT and SIGTERM reach
// the loop as a byte in a pipe that it polls next to the listening socket. The loop then sets
// g_stop, wakes sleepers through the condition variable and shuts the sockets down so that blocked
// sends return. Client threads borrow the options, the raw files and the frame source from Serve,
// so Serve joins them before it returns.
int g_signalPipe[2] = {-1, -1};
std::mutex g_stopMutex;
std::condition_variable g_stopCv;
bool g_stop = false;  // GUARDED_BY(g_stopMutex)

// Only writes a byte, because a signal handler may not lock the mutex or notify the condition
// variable. The pipe is non-blocking, so a full one cannot hang the handler, and a byte lost then
// does not matter: others are already waiting.
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Owned by the accept loop; `fd` is closed by the client's thread. The mutex keeps the shutdown at
// stop from hitting a descriptor number that was already closed and perhaps reused.
struct Client {
  std::mutex mutex;
  int fd = -1;  // GUARDED_BY(mutex); -1 once the client thread has closed it
  std::atomic<bool> done{false};
  std::thread thread;
};

void ServeBackToBack(int fd, const Options& o, FrameSource& source, std::uint32_t clientSeed) {
  Sender sender(fd, o, clientSeed);
  Bytes block;
  // Encoded once and sent over and over, so that encoding costs nothing while sending. With no
  // --onlyList choice, 64 frames make twelve rounds of the five lists and four frames more.
  for (int i = 0; i < 64; ++i) {
    const Bytes frame = source.ListFrame(o.onlyList ? o.onlyList : kFirstListId + i % 5, false);
    block.insert(block.end(), frame.begin(), frame.end());
  }
  // A slow reader paces this loop by blocking the send; the shutdown at stop ends such a block.
  while (!Stopping() && sender.Send(block)) {
  }
}

void ServeFrames(int fd, const Options& o, FrameSource& source, std::uint32_t clientSeed, std::uint32_t clientIndex) {
  Sender sender(fd, o, clientSeed);
  const int lists[] = {kFirstListId + 4, kFirstListId, kFirstListId + 1, kFirstListId + 2, kFirstListId + 3};
  long frames = 0;      // frames sent on this connection, faults included
  long faultIndex = 0;  // frames that count towards --fault-every
  // The counter is raised before each test, so with faultEvery 5 the 5th, 10th and 15th are
  // faulty. faultEvery is a divisor and must not be 0.
  auto fault = [&](long index) { return index % o.faultEvery == 0; };
  // False also ends a healthy connection: with dropAfter 3 the third frame still goes out whole,
  // then the caller returns and the socket is closed.
  auto send = [&](const Bytes& b) {
    if (!sender.Send(b)) return false;
    ++frames;
    return !(o.dropAfter > 0 && frames >= o.dropAfter);
  };
  auto sendList = [&](int listId) {
    ++faultIndex;
    for (const Bytes& frame : source.ListFrames(listId, fault(faultIndex)))
      if (!send(frame)) return false;
    return true;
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
  // For the client with index 2, k = 0 gives lists[2], which is kFirstListId + 1.
  auto listFor = [&](long k) { return o.onlyList ? o.onlyList : lists[(k + rotate) % 5]; };
  auto listsDone = [&] { return o.frameLimit > 0 && listed >= o.frameLimit; };
  auto sendBenchList = [&](int listId) {
    if (o.stampFile.empty()) {
      ++listed;
      return sendList(listId);
    }
    ++faultIndex;
    // A stamped run sends exactly one frame per call, and letterCode is the one fault it asks
    // ListFrame for.
    Bytes frame = source.ListFrame(listId, o.letterCode && fault(faultIndex));
    StampListFrame(frame, ++listed);
    return send(frame);
  };
  for (;;) {
    const auto now = Clock::now();
    if (o.noticeFlood || (o.noticeIntervalMs > 0 && now >= nextNotice)) {
      ++faultIndex;
      if (!send(source.NoticeFrame(fault(faultIndex)))) return;
      nextNotice += noticeInterval;
      // Missed notices are not made up. With a 3000 ms interval, a notice due at 3000 but sent at
      // 10000 moves the next to 6000, which is past, so it becomes 13000.
      if (nextNotice < now) nextNotice = now + noticeInterval;
    }
    if (o.framesPerSecond > 0) {
      // The + 1 sends the first frame at once: at 50 frames per second, 0.11 s gives 5 + 1, so
      // frames 0 to 5 are due.
      const auto due = static_cast<long>(std::chrono::duration<double>(now - start).count() * o.framesPerSecond) + 1;
      // The cap of 1000 lets notices and the stamp log have their turn when the sender is far
      // behind.
      for (int batch = 0; paced < due && batch < 1000 && !listsDone(); ++batch, ++paced)
        if (!sendBenchList(listFor(paced))) return;
      // Counted from `start`, so rounding does not add up: after 6 frames at 50 per second the
      // next is due at 120 ms.
      nextList = start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(paced) / o.framesPerSecond));
    } else if (now >= nextList) {
      for (std::uint32_t i = 0; i < (o.onlyList ? 1u : 5u) && !listsDone(); ++i)
        if (!sendBenchList(listFor(i))) return;
      nextList += listInterval;
      if (nextList < now) nextList = now + listInterval;
    }
    if (!o.stampFile.empty()) FlushStampLog();
    if (o.noticeFlood) {
      if (Stopping()) return;
      continue;
    }
    // Past the frame limit the connection stays open for notices only.
    auto wake = listsDone() ? Clock::now() + std::chrono::seconds(1) : nextList;
    // With notices off, nextNotice stays at `start`; taking it here would make the loop spin.
    if (o.noticeIntervalMs > 0) wake = std::min(wake, nextNotice);
    if (!SleepUntil(wake)) return;
  }
}

void ServeRaw(int fd, const Options& o, const Bytes& raw, std::uint32_t clientSeed) {
  Sender sender(fd, o, clientSeed);
  if (!sender.Send(raw)) return;
  if (o.rawThenReset) {
    // A zero linger time makes the close send RST, not FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return;
  }
  if (o.rawThenClose) return;
  HoldOpen(fd);
}

}  // namespace

// Sleeps until `deadline` or the stop; false on stop.
bool SleepUntil(Clock::time_point deadline) {
  std::unique_lock lock(g_stopMutex);
  // The predicate's value comes back, so a deadline already past returns at once and still reports
  // a stop.
  return !g_stopCv.wait_until(lock, deadline, [] { return g_stop; });
}

bool Stopping() {
  std::lock_guard lock(g_stopMutex);
  return g_stop;
}

bool Sender::Send(const Bytes& data) {
  const bool pieces = m_options.fragment || m_options.byteAtATime;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t n = data.size() - at;
    // byteAtATime wins over fragment. Otherwise a piece has 1 to 16 bytes: a draw of 35 gives 1 +
    // 3 = 4.
    if (pieces) n = std::min<std::size_t>(n, m_options.byteAtATime ? 1 : 1 + m_rng() % 16);
    const ssize_t w = ::send(m_fd, data.data() + at, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += static_cast<std::size_t>(w);
    // Pauses only between pieces, not after the last, and a stop cuts the pause short.
    if (pieces && at < data.size() && m_options.fragmentPauseUs > 0 &&
        !SleepUntil(Clock::now() + std::chrono::microseconds(m_options.fragmentPauseUs)))
      return false;
  }
  return true;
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

int Serve(const Options& o, const std::vector<Bytes>& raws) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.address.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "feed-server: not an IPv4 address: %s\n", o.address.c_str());
    return 2;
  }

  ::signal(SIGPIPE, SIG_IGN);
  // Made before the handlers are installed, since they write to it.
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
    if (!OpenStampLog(o.stampFile)) {
      std::fprintf(stderr, "feed-server: cannot write %s\n", o.stampFile.c_str());
      return 2;
    }
  }
  FrameSource source(o);  // not drawn from when replaying
  std::list<std::unique_ptr<Client>> clients;
  std::uint32_t clientCount = 0;
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
    // The timeout lets the threads of departed clients be joined even when nobody connects.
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
    // Without this, the kernel could join the small pieces into larger segments again.
    if (o.fragment || o.byteAtATime) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    // The thread keeps this plain pointer; moving the unique_ptr into the list leaves the object
    // where it is.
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
      // Set last, after which the thread no longer touches the Client, so the loop may join and
      // erase it.
      c->done = true;
    });
    clients.push_back(std::move(client));
  }

  // Stop: wake every sleeping sender and unblock every blocked one, then join them.
  {
    // Setting the flag under the mutex keeps a sleeper from missing the notify between its test
    // and its wait.
    std::lock_guard lock(g_stopMutex);
    g_stop = true;
  }
  g_stopCv.notify_all();
  for (auto& c : clients) {
    std::lock_guard lock(c->mutex);
    // Shutdown, not close: the client's thread still uses the descriptor and closes it itself.
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  // Joined without holding the client's mutex, which its thread needs in order to finish.
  for (auto& c : clients) c->thread.join();
  ::close(listener);
  CloseStampLog();
  std::fprintf(stderr, "feed-server: stopped\n");
  return 0;
}

}  // namespace feedserver
