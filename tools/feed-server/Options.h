// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// feed-server's command line: what to serve, where, and the switches that break the stream.
// Read once on the main thread before any client thread starts; constant after that, so any
// thread may read it.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace feedserver {

struct Options {
  std::string address = "127.0.0.1";
  int port = 12345;
  int listIntervalMs = 1000;
  int noticeIntervalMs = 3000;
  int noticeBytes = 0;       // > 0: every notice padded to this many payload bytes
  bool noticeFlood = false;  // notices back to back, as fast as the client reads
  double framesPerSecond = 0;  // > 0: list frames one at a time at this rate
  int rankingRecords = 20;
  std::uint32_t seed = 1;
  bool fragment = false;
  bool byteAtATime = false;
  int fragmentPauseUs = 200;
  bool badMagic = false;
  bool badChecksum = false;
  bool oversize = false;
  bool unknownKind = false;
  bool letterCode = false;
  bool badListId = false;
  std::int32_t badListIdValue = 0;
  int faultEvery = 5;
  long dropAfter = 0;
  std::vector<std::string> rawFiles;  // connection k gets file k (the last for later ones)
  bool rawThenClose = false;
  bool rawThenReset = false;
  // Bench switches.
  std::string stampFile;  // stamp every list frame and log it here
  int onlyList = 0;       // 1000..1004: no other list
  long frameLimit = 0;    // > 0: no list frames after this many on a connection
  bool backToBack = false;
  // Replay.
  std::string replayPath;  // non-empty: serve this journal's day, not the market
  QString replayDay;       // empty: the latest day in the journal
  double speed = 1;        // the recorded pauses are divided by this
};

// Main thread. Fills `o` from the command line. Returns -1 to go on, or the exit status: 0
// after --help or --version on standard output, 2 after a message on standard error.
int ParseOptions(int argc, char** argv, Options& o);

}  // namespace feedserver
