// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <thread>

namespace testsupport {

// Manages process-wide and outside state for tests: time zone, loopback addresses, child processes
// and memory figures. A child is tracked by its pid: the constructor forks and execs, Running()
// reaps it once it has exited and keeps the status, and Wait() polls Running(). A pid of -1 means
// there is nothing left to signal or reap.
ZoneGuard::ZoneGuard(const char* tz) {
  if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
  setenv("TZ", tz, 1);
  tzset();
}

ZoneGuard::~ZoneGuard() {
  // m_had tells a TZ that was unset from one that was set but empty.
  if (m_had) setenv("TZ", m_old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

std::string ToolPath(const std::string& name) {
  const char* dir = std::getenv("VENNOR_TOOLS_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string UniqueLoopbackAddress() {
  static std::atomic<int> counter{0};
  const unsigned pid = static_cast<unsigned>(getpid());
  const int n = counter++;
  // 127.<pid hi>.<pid lo>.<2 + n>: distinct per process and per call.
  return "127." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff) + "." +
         std::to_string(2 + (n % 250));
}

int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, so pending test output
  // is not written twice.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::string& stdoutPath, const std::string& stderrPath,
                           const std::vector<std::string>& extraEnv) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // argv is complete before the fork, and its pointers borrow from path and args, which outlive
  // the execv.
  m_pid = fork();
  if (m_pid == 0) {
    int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    if (in >= 0) dup2(in, 0);
    // putenv keeps the pointer itself; the strings in extraEnv stay alive until execv replaces the
    // process.
    for (const auto& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; the parent then sees exit status 127.
    _exit(127);
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_status(other.m_status) {
  other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten.
    Kill();
    m_pid = other.m_pid;
    m_status = other.m_status;
    other.m_pid = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child is reaped now and its pid may be reused, so forgetting it keeps Signal() and
    // Kill() off a stranger.
    m_pid = -1;
    return false;
  }
  return r == 0;
}

void ChildProcess::Signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    // On time-out the child keeps running, and Wait() can be called again.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m_status;
}

void ChildProcess::Kill() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
}

bool WaitForPort(const std::string& address, int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // Each try takes a new socket, since one whose connect failed cannot portably be reused.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace testsupport

namespace testsupport {
namespace {
long StatusKiB(const char* key) {
  const std::string status = ReadFile("/proc/self/status");
  const std::size_t at = status.find(key);
  // atol skips the blanks after the key and stops at the unit: "VmRSS:   5120 kB" gives 5120.
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(key));
}
}  // namespace

long PeakRssKiB() { return StatusKiB("VmHWM:"); }
long RssKiB() { return StatusKiB("VmRSS:"); }
}  // namespace testsupport
