// vennor-cli names (not built yet).
#include <cstdio>

#include "Commands.h"

int RunNames(int, char**) {
  std::fprintf(stderr, "vennor-cli names: not available yet\n");
  return 2;
}
