// SPDX-License-Identifier: GPL-3.0-or-later
// feed-server: the bundled stand-in for the feed server. Pushes list frames for the five
// lists and notice frames, built from the synthetic market, to every client that connects,
// with switches that break the stream in the ways a real network or server can.
//
// With --replay it serves a day of the journal at the recorded pace.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Options.h"
#include "Serve.h"

int main(int argc, char** argv) {
  feedserver::Options o;
  if (const int status = feedserver::ParseOptions(argc, argv, o); status >= 0) return status;

  std::vector<feedserver::Bytes> raws;
  for (const std::string& path : o.rawFiles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "feed-server: cannot read %s\n", path.c_str());
      return 2;
    }
    raws.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!o.replayPath.empty() && !feedserver::PrepareReplay(o)) return 2;
  return feedserver::Serve(o, raws);
}
