// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli names [--refresh]: one refresh of the quote book in the current directory
// (CodeNameMap.txt there), then the number of entries it holds.
#include <QDir>
#include <string>

#include "Commands.h"
#include "platform/ProgramOptions.h"
#include "settings/Settings.h"
#include "web/Fetch.h"
#include "web/QuoteBook.h"

int RunNames(int argc, char** argv) {
  ProgramOptions p(QStringLiteral("vennor-cli names"), QStringLiteral("[--refresh]"),
                   QStringLiteral("Loads CodeNameMap.txt from the current directory; fetches the full-market snapshot\n"
                                  "when the table is empty or --refresh is given, then rewrites the file.\n"
                                  "Prints {\"entries\":N}. Settings: SnapshotHost, SnapshotTokenFactor, SnapshotGDivisor."));
  p.AddFlag({QStringLiteral("refresh")}, QStringLiteral("fetch the snapshot even when the table is not empty"));
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  const bool refresh = p.IsSet(QStringLiteral("refresh"));
  InitFetch();
  QuoteBook store(SnapshotConfig::FromSettings(Settings::Load()), QDir::currentPath());
  store.RefreshQuoteBook(refresh);
  PrintLine("{\"entries\":" + std::to_string(store.Size()) + "}");
  return 0;
}
