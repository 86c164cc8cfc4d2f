// SPDX-License-Identifier: GPL-3.0-or-later
// The stop signals, each case in a child process of its own (the handlers are process-wide):
// the first signal waits in the pipe, a second one ends the process at once, an ignored
// SIGHUP stays ignored, and a blocked read goes on across a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "platform/StopSignals.h"

namespace {

// Runs `body` in a child and returns its exit status (128 + signal when a signal ended it).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StopSignals, TheFirstWaitsInThePipeASecondEndsAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(stopsignals::Name(signal));
    const int status = InChild([signal] {
      if (!stopsignals::Install() || stopsignals::ReadFd() < 0) return 10;
      if (stopsignals::Take() != 0 || stopsignals::Received() != 0) return 11;
      ::raise(signal);
      if (stopsignals::Received() != signal) return 12;
      if (stopsignals::Take() != signal) return 13;
      if (stopsignals::Take() != 0) return 14;  // one byte per signal
      ::raise(signal);  // the close is under way: this one ends the process
      return 15;
    });
    EXPECT_EQ(status, 128 + signal);
  }
}

TEST(StopSignals, AnIgnoredHangUpStaysIgnoredATermIsAlwaysTaken) {
  EXPECT_EQ(InChild([] {
              ::signal(SIGHUP, SIG_IGN);
              ::signal(SIGTERM, SIG_IGN);
              stopsignals::Install();
              ::raise(SIGHUP);
              if (stopsignals::Take() != 0) return 20;
              ::raise(SIGTERM);
              return stopsignals::Take() == SIGTERM ? 0 : 21;
            }),
            0);
}

TEST(StopSignals, ABlockedReadGoesOnAcrossTheSignal) {
  EXPECT_EQ(InChild([] {
              int fds[2];
              if (::pipe(fds) != 0) return 30;
              stopsignals::Install();
              const pid_t self = ::getpid();
              if (::fork() == 0) {
                ::usleep(100 * 1000);
                ::kill(self, SIGTERM);
                ::usleep(100 * 1000);
                const char byte = 'x';
                [[maybe_unused]] const ssize_t n = ::write(fds[1], &byte, 1);
                ::_exit(0);
              }
              char got = 0;
              const ssize_t n = ::read(fds[0], &got, 1);  // interrupted, restarted
              ::wait(nullptr);
              return n == 1 && got == 'x' && stopsignals::Take() == SIGTERM ? 0 : 31;
            }),
            0);
}

}  // namespace
