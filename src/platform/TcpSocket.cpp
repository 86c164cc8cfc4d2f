// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

int SystemSocketStartup::Startup(SocketVersion requested, SocketVersion* granted) {
  // WinSock 2.2 grants the version asked for when it is 2.2 or lower and at least 1.0.
  if (requested.major < 1) return -1;
  SocketVersion v = requested;
  if (v.major > 2 || (v.major == 2 && v.minor > 2)) v = {2, 2};
  m_references.fetch_add(1);
  if (granted) *granted = v;
  return 0;
}

int SystemSocketStartup::Cleanup() {
  int n = m_references.load();
  while (n > 0) {
    if (m_references.compare_exchange_weak(n, n - 1)) return 0;
  }
  return -1;
}

SystemSocketStartup& SystemSocketStartup::Instance() {
  static SystemSocketStartup instance;
  return instance;
}

TcpSocket::TcpSocket() { m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TcpSocket::~TcpSocket() {
  Close();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

int TcpSocket::Fd() const {
  MutexLock lock(m_mutex);
  return m_fd;
}

bool TcpSocket::IsValid() const { return Fd() >= 0; }

bool TcpSocket::Create() {
  Close();
  MutexLock lock(m_mutex);
  if (m_aborted) return false;
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  m_connected = false;
  return m_fd >= 0;
}

void TcpSocket::Close() {
  MutexLock lock(m_mutex);
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_connected = false;
}

bool TcpSocket::Adopt(int fd) {
  Close();
  MutexLock lock(m_mutex);
  if (fd < 0) return false;
  if (m_aborted) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_connected = true;
  return true;
}

bool TcpSocket::Connect(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout,
                        int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  const int fd = Fd();
  if (fd < 0 || m_aborted) {
    err = m_aborted ? ECANCELED : EBADF;
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // inet_pton reads exactly four dotted decimal parts and nothing after them (a NUL inside
  // the text ends it, so such text is refused too).
  if (address.find('\0') != std::string::npos || ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    err = EINVAL;
    return false;
  }

  // Connect without blocking and wait on both the socket and the wake-up descriptor, so that
  // Abort need not wait for the connect's end, and a silent host costs at most `timeout`.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    err = errno;
    return false;
  }
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
    const nfds_t count = m_wakeFd >= 0 ? 2 : 1;
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + timeout;
    int r;
    for (;;) {
      int wait = -1;
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
      }
      r = ::poll(fds, count, wait);
      if (r >= 0 || errno != EINTR) break;
    }
    if (r == 0) {
      err = ETIMEDOUT;
    } else if (r > 0 && count == 2 && (fds[1].revents & POLLIN)) {
      err = ECANCELED;
    } else if (r > 0 && fds[0].revents) {
      int soError = 0;
      socklen_t len = sizeof soError;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
      ok = soError == 0;
      err = soError;
    } else {
      err = errno;
    }
  } else {
    err = errno;
  }
  ::fcntl(fd, F_SETFL, flags);
  if (ok && m_aborted) {
    err = ECANCELED;
    return false;
  }
  m_connected = ok;
  return ok;
}

bool TcpSocket::SetKeepAlive(int idleSeconds, int intervalSeconds, int count, unsigned userTimeoutMs) {
  const int fd = Fd();
  if (fd < 0) return false;
  const int on = 1;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 && ok;
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) == 0 && ok;
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 && ok;
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) == 0 && ok;
  return ok;
}

long TcpSocket::Receive(void* buffer, std::size_t length) {
  const int fd = Fd();
  if (fd < 0 || m_aborted) return -1;
  // A connect that timed out may still be under way in the system: a receive would wait for it.
  if (!m_connected) {
    errno = ENOTCONN;
    return -1;
  }
  ssize_t r;
  do {
    r = ::recv(fd, buffer, length, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0 && m_aborted) return -1;
  // Acknowledge what came at once rather than after the delayed-ACK timer (40 ms): a server
  // whose small writes wait for our ACK (Nagle's rule) would otherwise hold the last frame
  // of a burst that long. Not permanent in the system, hence after every read; refused
  // harmlessly by a descriptor that is no TCP socket.
  if (r > 0) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  return static_cast<long>(r);
}

void TcpSocket::Abort() {
  MutexLock lock(m_mutex);
  m_aborted = true;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
}
