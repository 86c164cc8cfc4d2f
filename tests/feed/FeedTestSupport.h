// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fakes and a scripted loopback server for the feed tests. Test threads only, except where
// a comment says otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feed/FeedReceiver.h"
#include "support/PickRecords.h"
#include "surface/RecordingWindow.h"
#include "FrameBuilder.h"
#include "feed/Wire.h"
#include "platform/TcpSocket.h"
#include "surface/WindowSurface.h"

namespace feedtest {

using Bytes = std::vector<std::uint8_t>;

// The window in memory: every call recorded, message boxes dismissed at once. Any thread.
using FakeDialog = RecordingWindow;

// Socket start-up whose answer a test chooses. Any thread.
class FakeStartup : public ISocketStartup {
 public:
  int Startup(SocketVersion, SocketVersion* granted) override {
    ++startups;
    if (result != 0) return result;
    *granted = grant;
    return 0;
  }
  int Cleanup() override {
    ++cleanups;
    return 0;
  }
  std::atomic<int> result{0};
  SocketVersion grant{2, 2};
  std::atomic<int> startups{0};
  std::atomic<int> cleanups{0};
};

// One accepted connection, as seen by a server script.
class ServerConn {
 public:
  explicit ServerConn(int fd) : m_fd(fd) {}
  void Send(const Bytes& b) { SendRaw(b.data(), b.size()); }
  // One byte per write, with a pause, so that the reader gets it in pieces.
  void SendByteByByte(const Bytes& b) {
    for (std::uint8_t c : b) {
      SendRaw(&c, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int Fd() const { return m_fd; }

 private:
  void SendRaw(const std::uint8_t* p, std::size_t n) {
    while (n > 0 && m_fd >= 0) {
      const ssize_t w = ::send(m_fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  int m_fd;
};

// Listens on address:12345 and runs one script per accepted connection, in order, on its
// own thread. A connection whose script leaves it open (or that has no script) stays open
// until the server is destroyed.
class ScriptedServer {
 public:
  using Script = std::function<void(ServerConn&)>;

  explicit ScriptedServer(const std::string& address, int backlog = 16) {
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kFeedPort);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    m_ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(m_listener, backlog) == 0;
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    m_thread.join();
    CloseListener();
    for (int fd : m_held) ::close(fd);
    ::close(m_wake);
  }
  bool Ok() const { return m_ok; }

  void AddConnection(Script script) {
    std::lock_guard lock(m_mutex);
    m_scripts.push_back(std::move(script));
  }
  // The server goes down: new connects are refused. Any thread. The shutdown stops the
  // listening at once: a close alone leaves it listening while the server thread's poll
  // still holds the socket.
  void CloseListener() {
    std::lock_guard lock(m_mutex);
    if (m_listener >= 0) {
      ::shutdown(m_listener, SHUT_RDWR);
      ::close(m_listener);
    }
    m_listener = -1;
  }
  int Accepted() const { return m_accepted.load(); }
  // Waits (bounded) until `n` connections have been accepted and their scripts have run.
  bool WaitScripts(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_done >= n; });
  }

 private:
  void Run() {
    for (;;) {
      int listener;
      {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
      }
      pollfd fds[2] = {{m_wake, POLLIN, 0}, {listener, POLLIN, 0}};
      const int r = ::poll(fds, listener >= 0 ? 2 : 1, 20);
      if (r > 0 && (fds[0].revents & POLLIN)) return;
      if (r <= 0 || listener < 0 || !(fds[1].revents & POLLIN)) continue;
      int fd;
      Script script;
      {
        std::lock_guard lock(m_mutex);
        if (m_listener < 0) continue;
        fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!m_scripts.empty()) {
          script = std::move(m_scripts.front());
          m_scripts.pop_front();
        }
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++m_accepted;
      ServerConn conn(fd);
      if (script) script(conn);  // runs without the lock: a script may close the listener
      std::lock_guard lock(m_mutex);
      if (conn.Fd() >= 0) m_held.push_back(conn.Fd());
      ++m_done;
      m_cv.notify_all();
    }
  }

  int m_wake = -1;
  bool m_ok = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_listener = -1;           // GUARDED_BY(m_mutex)
  std::deque<Script> m_scripts;  // GUARDED_BY(m_mutex)
  int m_done = 0;                // GUARDED_BY(m_mutex)
  std::vector<int> m_held;       // GUARDED_BY(m_mutex)
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

// A listener on address:12345 that never accepts and whose queue is full, so that a new
// connect stays in progress until the system gives up (minutes). Pending() is false when
// the system completed every connect anyway.
class StuckListener {
 public:
  explicit StuckListener(const std::string& address) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kFeedPort);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listener, 0) != 0) return;
    for (int i = 0; i < 16 && !m_pending; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      m_fillers.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) continue;
      pollfd p{fd, POLLOUT, 0};
      m_pending = ::poll(&p, 1, 300) == 0;
    }
  }
  ~StuckListener() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_listener);
  }
  bool Pending() const { return m_pending; }

 private:
  int m_listener = -1;
  std::vector<int> m_fillers;
  bool m_pending = false;
};

// ---- frame builders ---------------------------------------------------------------------

inline PickRecord Record(const char* code, float price, float changePct = 1.5f) {
  PickRecord r = testsupport::PickRecordOf(code);
  r.price = price;
  r.gainPct = 2.25f;
  r.changePct = changePct;
  r.riseSpeedPct = 0.5f;
  r.volumeRatio = 1.75f;
  r.mainForce = 60;
  r.institution = -12;
  r.boost = 33;
  r.longShort = 48;
  r.cumulative = 71;
  r.bullCatch = -5;
  return r;
}

// `count` distinct records 600000, 600001, ...
inline std::vector<PickRecord> Records(int count, int first = 600000) {
  std::vector<PickRecord> v;
  for (int i = 0; i < count; ++i) v.push_back(Record(std::to_string(first + i).c_str(), 10.0f + i));
  return v;
}

inline Bytes Header(std::uint16_t magic, std::int32_t frameLength, std::int32_t kind, std::int32_t listId,
                    std::uint8_t checksum, std::uint32_t listBytes) {
  return EncodeHeader(magic, frameLength, kind, listId, checksum, listBytes);
}

inline Bytes Payload(const std::vector<PickRecord>& records) { return testsupport::RecordBytes(records); }

inline std::uint8_t Sum(const Bytes& b) { return FrameChecksum(b.data(), static_cast<long>(b.size())); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A well-formed list frame; `checksumDelta` spoils its checksum.
inline Bytes ListFrame(std::int32_t listId, const std::vector<PickRecord>& records, int checksumDelta = 0) {
  return EncodeListFrame(listId, records, checksumDelta);
}

inline Bytes NoticePayload(const QString& text, bool terminator = true) { return EncodeNoticePayload(text, terminator); }

inline Bytes NoticeFrame(const Bytes& payload, int checksumDelta = 0) { return EncodeNoticeFrame(payload, checksumDelta); }

inline Bytes NoticeFrame(const QString& text) { return NoticeFrame(NoticePayload(text)); }

}  // namespace feedtest
