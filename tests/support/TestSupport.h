// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the tests: the bundled tools as child processes, private loopback
// addresses, temporary folders. Test threads only.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/Files.h"

namespace testsupport {

// The machine's zone (TZ, a POSIX rule such as "EST5" or a zone name) for this scope; the
// one before it comes back at the end.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz);
  ~ZoneGuard();
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::string m_old;
  bool m_had = false;
};

// Full path of a program built into the build tree's bin/ (VENNOR_TOOLS_DIR).
std::string ToolPath(const std::string& name);

// A loopback address of its own for this test process ("127.x.y.z", never 127.0.0.1), so
// tests running in parallel can each listen on the fixed feed port.
std::string UniqueLoopbackAddress();

// Runs `body` in a forked child (a mount namespace or another user of its own) and gives its
// exit status, 128 + the signal when a signal ended it; by custom 77 means the child could
// not set itself up.
int InChild(const std::function<int()>& body);

// A child process. Its standard output and error go to the files given (or /dev/null).
// Killed (SIGKILL) and reaped on destruction if still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::string& stdoutPath = "/dev/null", const std::string& stderrPath = "/dev/null",
               const std::vector<std::string>& extraEnv = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t Pid() const { return m_pid; }
  bool Running();
  void Signal(int sig);
  // Waits for the exit; returns the exit status, 128 + signal for a signal, -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  void Kill();

 private:
  pid_t m_pid = -1;
  int m_status = -1;
};

// Blocks until a TCP connect to address:port succeeds, or the time runs out.
bool WaitForPort(const std::string& address, int port, std::chrono::milliseconds timeout);

// This process's peak resident set size so far (VmHWM), in KiB; 0 when unknown.
long PeakRssKiB();
// This process's resident set size now (VmRSS), in KiB; 0 when unknown.
long RssKiB();

}  // namespace testsupport
