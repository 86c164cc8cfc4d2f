// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The modes of vennor-benchlive, one file each; each prints its figures as JSON lines and
// returns the exit code. UI thread (main()).
#include <map>
#include <string>

namespace benchlive {

using Args = std::map<std::string, std::string>;
int Latency(const Args& a);
int Flood(const Args& a);
int Notice(const Args& a);
int Throughput(const Args& a);
int Strip(const Args& a);
int Hostile(const Args& a);
int Track(const Args& a);
int WatchListFile(const Args& a);

}  // namespace benchlive
