// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive track, for a client without the day's windows: no figures, a clear error.
#include <cstdio>

#include "live/LiveModes.h"

namespace benchlive {

int Track(const Args&) {
  std::fprintf(stderr, "vennor-benchlive track: this client has no day windows (今日轨迹)\n");
  return 3;
}

}  // namespace benchlive
