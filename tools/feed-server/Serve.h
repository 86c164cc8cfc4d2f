// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How feed-server serves: the listener with one thread per client (a slow reader blocks only
// its own sender), the live modes (the synthetic market's frames, raw files, back-to-back
// frames) and the replay of a journal's day; and the stop on SIGINT or SIGTERM.
#include <cstdint>
#include <random>
#include <vector>

#include "FrameSource.h"
#include "Options.h"

namespace feedserver {

// Main thread: listens on the options' address and serves every client until SIGINT or
// SIGTERM, then ends the client threads. `raws` holds the --raw files' bytes. Returns the exit
// status.
int Serve(const Options& o, const std::vector<Bytes>& raws);

// Main thread, before Serve: checks that the --replay journal holds the day to replay (the
// latest when none is given, put into `o`); false after a message on standard error.
bool PrepareReplay(Options& o);

// Any thread: sleeps until `deadline` or the stop; false on stop.
bool SleepUntil(Clock::time_point deadline);
// Any thread: true once the server stops.
bool Stopping();

// Writes to one client's socket; used by that client's thread only.
class Sender {
 public:
  Sender(int fd, const Options& o, std::uint32_t seed) : m_fd(fd), m_options(o), m_rng(seed) {}

  // Writes `data`, in pieces when asked; false when the connection is gone or on stop.
  bool Send(const Bytes& data);

 private:
  int m_fd;
  const Options& m_options;
  std::mt19937 m_rng;
};

// A client thread: holds the connection until the client leaves or the server stops; what
// comes in is dropped.
void HoldOpen(int fd);

// A client thread: the day of the journal, frame by frame at the recorded pace; then the
// connection idles.
void ServeReplay(int fd, const Options& o, std::uint32_t clientSeed, std::uint32_t clientIndex);

}  // namespace feedserver
