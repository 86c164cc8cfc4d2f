// vennor-cli names [--refresh]: one refresh of the quote book in the current directory
// (CodeNameMap.txt there), then the number of entries it holds.
#include <QDir>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "settings/Settings.h"
#include "web/Fetch.h"
#include "web/QuoteBook.h"

int RunNames(int argc, char** argv) {
  bool refresh = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refresh") == 0) {
      refresh = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: vennor-cli names [--refresh]\n"
          "  Loads CodeNameMap.txt from the current directory; fetches the full-market snapshot\n"
          "  when the table is empty or --refresh is given, then rewrites the file.\n"
          "  Prints {\"entries\":N}. Settings: SnapshotHost, SnapshotTokenFactor, SnapshotGDivisor.\n");
      return 0;
    } else {
      std::fprintf(stderr, "vennor-cli names: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  InitFetch();
  QuoteBookStore store(SnapshotConfig::FromSettings(Settings::Load()), QDir::currentPath());
  store.RefreshQuoteBook(refresh);
  std::printf("{\"entries\":%zu}\n", store.Size());
  return 0;
}
