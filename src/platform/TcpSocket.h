// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blocking IPv4 TCP client socket (the feed connection) and the socket start-up call that
// Windows needs before any socket is made.
//
// Thread contract: one owner thread at a time uses Create, Connect, Receive and Close (the
// UI thread for the first connect, then the receive thread; they never overlap). Abort may
// be called from any thread at any time: it wakes a blocked Receive or a Connect in
// progress, and every later Create, Connect and Receive fails at once.
#include "platform/ThreadAnnotations.h"
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct SocketVersion {
  int major = 0;
  int minor = 0;
};

// WSAStartup/WSACleanup. POSIX sockets need no start-up, but the feed connection's messages
// depend on this call's answer, so it is an interface that tests can replace.
class ISocketStartup {
 public:
  virtual ~ISocketStartup() = default;
  // Any thread. Takes one reference. 0 on success, with the version granted in `granted`;
  // otherwise an error code (and `granted` is left alone).
  virtual int Startup(SocketVersion requested, SocketVersion* granted) = 0;
  // Any thread. Releases one reference; 0 on success, non-zero when none was held.
  virtual int Cleanup() = 0;
};

// The process's real start-up: counts references and grants the version asked for, up to
// 2.2 (as WinSock 2.2 does). Any thread.
class SystemSocketStartup : public ISocketStartup {
 public:
  int Startup(SocketVersion requested, SocketVersion* granted) override;
  int Cleanup() override;
  int References() const { return m_references.load(); }

  // The one instance the application and the feed connection share.
  static SystemSocketStartup& Instance();

 private:
  std::atomic<int> m_references{0};
};

class TcpSocket {
 public:
  TcpSocket();
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Owner thread. Makes a new TCP socket (closing any earlier one). False when the system
  // refuses one, or after Abort.
  bool Create();
  // Owner thread. True while a socket exists (created and not closed).
  bool IsValid() const;
  // Owner thread. Connects to `address` at `port`. `address` must be exactly a dotted IPv4
  // address (four decimal parts, nothing before or after); anything else fails at once.
  // Blocks until connected, refused, aborted, or `timeout` has passed (zero: the system's
  // own time-out). On failure `error` (when given) gets the errno: ETIMEDOUT for the time-out,
  // EINVAL for a bad address, ECANCELED after Abort. REQUIRES: Create.
  bool Connect(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout = {},
               int* error = nullptr);
  // Owner thread. TCP keep-alive: the first probe after `idleSeconds` of silence, then every
  // `intervalSeconds`, the connection dropped after `count` unanswered probes; unacknowledged
  // data (or probes) give up after `userTimeoutMs`. False when the system refuses a value.
  // REQUIRES: Create.
  bool SetKeepAlive(int idleSeconds, int intervalSeconds, int count, unsigned userTimeoutMs);
  // Owner thread. Blocks until some bytes arrive. Returns the count (> 0), 0 when the peer
  // closed the connection in order, < 0 on an error (no socket, not connected, reset, abort).
  // What arrived is acknowledged at once, not after the delayed-ACK timer.
  long Receive(void* buffer, std::size_t length);
  // Owner thread. Closes the socket; harmless when there is none.
  void Close();
  // Owner thread. Takes ownership of `fd`, an already connected stream descriptor (a
  // socketpair end in tests), closing any earlier socket. False after Abort or for fd < 0;
  // `fd` is then closed.
  bool Adopt(int fd);

  // Any thread. Ends the socket's use for good: shutdown wakes a blocked Receive (closing a
  // descriptor does not on Linux) and the wake-up descriptor ends a Connect's wait.
  void Abort();

 private:
  int Fd() const;

  mutable Mutex m_mutex;
  int m_fd GUARDED_BY(m_mutex) = -1;  // changed only by the owner thread
  bool m_connected = false;          // owner thread only: a Connect succeeded (or Adopt)
  int m_wakeFd = -1;                 // eventfd, readable once Abort has run; fixed after construction
  std::atomic<bool> m_aborted{false};  // set under m_mutex
};
