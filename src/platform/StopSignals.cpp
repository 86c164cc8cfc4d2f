// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace stopsignals {
namespace {

// Turns stop signals into bytes on a non-blocking pipe. Install makes the pipe and then sets
// OnSignal, which records the first signal in g_received and writes its number; Take reads that
// byte back, while Received looks at the atomic and consumes nothing. Since g_received is never
// reset, any later handled signal ends the process.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void OnSignal(int signal) {
  const int saved = errno;
  int none = 0;
  // Succeeds only while the value is 0, so exactly one signal gets to write to the pipe.
  if (!g_received.compare_exchange_strong(none, signal)) {
    static constexpr char kText[] = "vennor: a second stop signal during the close: ending at once\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(128 + signal);
  }
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  // The interrupted code may be about to read errno, which the write could have changed.
  errno = saved;
}

}  // namespace

bool Install() {
  if (g_pipe[0] >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Filled in before any handler is set, because OnSignal writes to g_pipe[1].
  g_pipe[0] = fds[0];
  g_pipe[1] = fds[1];
  for (int signal : kSignals) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (signal != SIGTERM && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = OnSignal;
    act.sa_flags = SA_RESTART;
    sigfillset(&act.sa_mask);  // the handler runs alone
    ::sigaction(signal, &act, nullptr);
  }
  return true;
}

int ReadFd() { return g_pipe[0]; }

int Take() {
  if (g_pipe[0] < 0) return 0;
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = ::read(g_pipe[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? byte : 0;
}

int Received() { return g_received.load(); }

const char* Name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: break;
  }
  static thread_local char text[] = "signal NN";
  // Places 7 and 8 hold the two N's: 10 gives "signal 10" and 9 gives "signal 09". The next such
  // call on the same thread overwrites the text.
  text[7] = static_cast<char>('0' + (signal / 10) % 10);
  text[8] = static_cast<char>('0' + signal % 10);
  return text;
}

}  // namespace stopsignals
