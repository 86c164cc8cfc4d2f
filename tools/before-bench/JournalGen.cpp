// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-journalgen, for a client without the day's windows: the recorded days only feed
// their figures, which this client cannot give.
#include <cstdio>

int main() {
  std::fprintf(stderr, "vennor-journalgen: not built for a client without the day windows\n");
  return 3;
}
