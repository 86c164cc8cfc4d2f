// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli overview: runs the market overview pass against in-memory labels and prints
// the status bar after every pass as one JSON line.
#include <QByteArray>
#include <QString>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Commands.h"
#include "platform/ProgramOptions.h"
#include "app/ControlMap.h"
#include "JsonText.h"
#include "overview/LabelColors.h"
#include "overview/MarketOverview.h"
#include "surface/Color.h"
#include "settings/Settings.h"
#include "surface/RecordingWindow.h"
#include "web/Fetch.h"

namespace {

// The status bar's labels in the order the lines print them, keyed by their control ids.
constexpr StatusLabel kLabels[] = {StatusLabel::ShIndex, StatusLabel::SzIndex, StatusLabel::SmeIndex,
                                   StatusLabel::GemIndex, StatusLabel::Advance, StatusLabel::Decline,
                                   StatusLabel::LimitUp, StatusLabel::LimitDown, StatusLabel::Unchanged};

// Builds the line from what the last pass left behind: the texts from `labels`, the changes and
// stale sources from `overview`. It changes neither.
std::string StatusLine(const RecordingWindow& labels, const MarketOverview& overview) {
  std::string out = "{\"labels\":{";
  bool first = true;
  for (StatusLabel label : kLabels) {
    if (!first) out += ',';
    first = false;
    // The control id is put in quotes because a JSON key must be a string.
    out += '"' + std::to_string(ControlIdOf(label)) + "\":";
    AppendJsonString(out, labels.LabelText(label));
  }
  out += "},\"indexChange\":[";
  // The four changes carry no key; a reader tells them apart by position alone.
  for (int k = 0; k < 4; ++k) {
    if (k) out += ',';
    AppendJsonFloat(out, overview.IndexChange()[k].load());
  }
  out += "],\"colors\":{";
  first = true;
  for (StatusLabel label : kLabels) {
    if (!first) out += ',';
    first = false;
    out += '"' + std::to_string(ControlIdOf(label)) + "\":";
    // The colour is not read back from the recorded labels but worked out here, from the index
    // changes and the stale sources as they are now.
    AppendJsonString(out, ColorHex(StatusLabelColor(label, overview.IndexChange(), overview.StaleSources())));
  }
  out += "}}";
  return out;
}

}  // namespace

// All passes run on one MarketOverview and one set of labels, so a label that a pass does not
// write keeps its earlier text in the next line.
int RunOverview(int argc, char** argv) {
  ProgramOptions p(QStringLiteral("vennor-cli overview"), QStringLiteral("[--passes N] [--interval-ms M]"),
                   QStringLiteral("Runs N market overview passes, M milliseconds apart, with the hosts and token of\n"
                                  "the settings file, and prints the status bar after each pass as one JSON line."));
  p.AddValue(QStringLiteral("passes"), QStringLiteral("N"), QStringLiteral("passes (default 1)"));
  p.AddValue(QStringLiteral("interval-ms"), QStringLiteral("M"), QStringLiteral("milliseconds between passes (default 6000)"));
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  long long passes = 1;
  long long intervalMs = 6000;
  // An option that is not given skips its check and keeps the default. Passes must lie in 1 to 1e9
  // and the interval in 0 to 1e9, where 0 means no wait.
  if ((p.IsSet(QStringLiteral("passes")) && !p.Whole(QStringLiteral("passes"), 1, 1e9, passes)) ||
      (p.IsSet(QStringLiteral("interval-ms")) && !p.Whole(QStringLiteral("interval-ms"), 0, 1e9, intervalMs)))
    return 2;

  InitFetch();
  const Settings settings = Settings::Load();
  // Declared before `overview`, which is built on it, and so destroyed after it.
  RecordingWindow labels;
  MarketOverview overview(labels, settings);
  for (long long pass = 0; pass < passes; ++pass) {
    // Waits only between passes: three passes at the default 6000 ms sleep 12 seconds in all. The
    // wait starts when the line before is out, so the time a pass takes comes on top.
    if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    overview.UpdateMarketOverview();
    PrintLine(StatusLine(labels, overview));
  }
  return 0;
}
