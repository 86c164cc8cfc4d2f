#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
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
  std::lock_guard lock(m_mutex);
  return m_fd;
}

bool TcpSocket::IsValid() const { return Fd() >= 0; }

bool TcpSocket::Create() {
  Close();
  std::lock_guard lock(m_mutex);
  if (m_aborted) return false;
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return m_fd >= 0;
}

void TcpSocket::Close() {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

bool TcpSocket::Adopt(int fd) {
  Close();
  std::lock_guard lock(m_mutex);
  if (fd < 0) return false;
  if (m_aborted) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

bool TcpSocket::Connect(const std::string& address, std::uint16_t port) {
  const int fd = Fd();
  if (fd < 0 || m_aborted) return false;
  if (address.find('\0') != std::string::npos) return false;  // text after a NUL would be ignored
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ::inet_addr(address.c_str());  // INADDR_NONE for bad text: connect fails

  // Connect without blocking and wait on both the socket and the wake-up descriptor, so that
  // Abort need not wait for the system's connect time-out.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
    const nfds_t count = m_wakeFd >= 0 ? 2 : 1;
    int r;
    do {
      r = ::poll(fds, count, -1);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && !(count == 2 && (fds[1].revents & POLLIN)) && fds[0].revents) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return ok && !m_aborted;
}

long TcpSocket::Receive(void* buffer, std::size_t length) {
  const int fd = Fd();
  if (fd < 0 || m_aborted) return -1;
  ssize_t r;
  do {
    r = ::recv(fd, buffer, length, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0 && m_aborted) return -1;
  return static_cast<long>(r);
}

void TcpSocket::Abort() {
  std::lock_guard lock(m_mutex);
  m_aborted = true;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
  }
}
