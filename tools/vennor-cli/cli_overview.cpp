// vennor-cli overview (not built yet).
#include <cstdio>

#include "Commands.h"

int RunOverview(int, char**) {
  std::fprintf(stderr, "vennor-cli overview: not available yet\n");
  return 2;
}
