// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive strip: the status strip's repaints while it shows nothing new.
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

namespace benchlive {


// Counts the paint events a widget gets. UI thread only.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  long paints = 0;
};

// The status strip's repaints per second while nothing it shows changes: logged in, the feed
// connected and silent after its first frame (the stand-in's --frame-limit 1), no web hosts.
int Strip(const std::map<std::string, std::string>& a) {
  const std::string address = Arg(a, "--address");
  const int seconds = std::stoi(Arg(a, "--seconds", "10"));
  SilentPresenter presenter;
  CVennorDlg dlg(presenter, FeedOnlySettings(address));
  if (!dlg.Create()) return 1;
  QWidget* strip = dlg.Window()->findChild<QWidget*>(QStringLiteral("statusStrip"));
  if (strip == nullptr) return 1;
  PaintCounter settling;  // shows that the strip does paint: Login changes what it says
  strip->installEventFilter(&settling);
  dlg.SendCommand(IDC_LOGIN_BUTTON);
  RunUiFor(2000);  // connected, the one frame shown, the strip settled
  strip->removeEventFilter(&settling);
  Emit("strip_paints_settling", static_cast<double>(settling.paints), "paints");
  PaintCounter counter;
  strip->installEventFilter(&counter);
  const long long t0 = MonotonicNs();
  RunUiFor(seconds * 1000);
  const double elapsed = static_cast<double>(MonotonicNs() - t0) / 1e9;
  strip->removeEventFilter(&counter);
  Emit("strip_paints_per_s", static_cast<double>(counter.paints) / elapsed, "1/s");
  dlg.SendCommand(IDCANCEL);
  return 0;
}

// The whole window (feed and the four web sources on the stand-ins) for S seconds after

}  // namespace benchlive
