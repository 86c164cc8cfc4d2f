// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive hostile: the whole window against stand-ins with fault switches.
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

namespace benchlive {

// Login, its working folder the current one; then closed as Esc closes it.
int Hostile(const std::map<std::string, std::string>& a) {
  const std::string address = Arg(a, "--address");
  const QString host = QString::fromStdString(address + ":" + Arg(a, "--quote-port", "18080"));
  const int seconds = std::stoi(Arg(a, "--seconds", "10"));
  Settings settings = FeedOnlySettings(address);
  for (const char* key : {kSnapshotHost, kLimitStatsHost, kBreadthHost, kIndexQuoteHost}) settings.Set(key, host);
  settings.Set(kSnapshotTokenFactor, QStringLiteral("3"));
  settings.Set(kSnapshotGDivisor, QStringLiteral("7"));
  settings.Set(kIndexQuoteToken, QStringLiteral("0123456789abcdef0123456789abcdef"));
  SilentPresenter presenter;
  // Held by pointer so that its destruction can be timed below.
  auto dlg = std::make_unique<CVennorDlg>(presenter, settings);
  if (!dlg->Create()) return 1;
  RunUiFor(300);
  TimerProbe busy;
  busy.Start();
  dlg->SendCommand(IDC_LOGIN_BUTTON);
  RunUiFor(seconds * 1000);
  // Stopped before the close, which has its own figure and must not count as a UI block.
  busy.timer.stop();
  double longest = 0;
  // Samples hold lateness in ms, so 10 is added back: a tick 35 ms late counts as a 45 ms block.
  // Without samples the result stays 0.
  for (const auto& [t, late] : busy.samples) longest = std::max(longest, late + 10.0);
  Emit("hostile_ui_block_max_ms", longest, "ms");
  Emit("hostile_notice_chars", static_cast<double>(dlg->GetDlgItemText(IDC_NOTICE_EDIT).size()), "chars");
  // Spans both the cancel command and the destructor, so teardown work in either is counted.
  const long long t0 = MonotonicNs();
  dlg->SendCommand(IDCANCEL);
  dlg.reset();
  Emit("hostile_close_ms", static_cast<double>(MonotonicNs() - t0) / 1e6, "ms");
  // VmHWM is the peak resident set in kB, so it still covers the run after the window is gone;
  // 204800 kB gives 200 MiB.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) Emit("hostile_peak_rss_mib", std::atof(line.c_str() + 6) / 1024.0, "MiB");
  return 0;
}

}  // namespace benchlive
