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

std::string StatusLine(const RecordingWindow& labels, const MarketOverview& overview) {
  std::string out = "{\"labels\":{";
  bool first = true;
  for (StatusLabel label : kLabels) {
    if (!first) out += ',';
    first = false;
    out += '"' + std::to_string(ControlIdOf(label)) + "\":";
    AppendJsonString(out, labels.LabelText(label));
  }
  out += "},\"indexChange\":[";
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
    AppendJsonString(out, ColorHex(StatusLabelColor(label, overview.IndexChange())));
  }
  out += "}}\n";
  return out;
}

int Usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: vennor-cli overview [--passes N] [--interval-ms M]\n"
               "  Runs N market overview passes (default 1), M milliseconds apart (default 6000),\n"
               "  with the hosts and token of the settings file, and prints the status bar after\n"
               "  each pass as one JSON line.\n");
  return status;
}

// A whole argument as a number in [min, max].
bool ParseNumber(const char* text, long long min, long long max, long long& out) {
  const char* end = text + std::strlen(text);
  long long v = 0;
  auto res = std::from_chars(text, end, v);
  if (res.ec != std::errc() || res.ptr != end || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int RunOverview(int argc, char** argv) {
  long long passes = 1;
  long long intervalMs = 6000;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return Usage(stdout, 0);
    long long* target = nullptr;
    long long min = 0;
    if (std::strcmp(arg, "--passes") == 0) {
      target = &passes;
      min = 1;
    } else if (std::strcmp(arg, "--interval-ms") == 0) {
      target = &intervalMs;
    } else {
      std::fprintf(stderr, "vennor-cli overview: unknown option %s\n", arg);
      return Usage(stderr, 2);
    }
    if (i + 1 >= argc || !ParseNumber(argv[++i], min, 1'000'000'000, *target)) {
      std::fprintf(stderr, "vennor-cli overview: %s needs a whole number\n", arg);
      return Usage(stderr, 2);
    }
  }

  InitFetch();
  const Settings settings = Settings::Load();
  RecordingWindow labels;
  MarketOverview overview(labels, settings);
  for (long long pass = 0; pass < passes; ++pass) {
    if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    overview.UpdateMarketOverview();
    const std::string line = StatusLine(labels, overview);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
