// vennor-cli feed (not built yet).
#include <cstdio>

#include "Commands.h"

int RunFeed(int, char**) {
  std::fprintf(stderr, "vennor-cli feed: not available yet\n");
  return 2;
}
