// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive notice: the time per notice, first and last 1,000.
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

namespace benchlive {

// No zero unit: the payload ends the text.
std::vector<std::uint8_t> NoticeFrame(const QString& text) {
  return EncodeNoticeFrame(EncodeNoticePayload(text, /*zeroUnit=*/false));
}

int Notice(const std::map<std::string, std::string>& a) {
  const int count = std::stoi(Arg(a, "--count", "10000"));
  const int chars = std::stoi(Arg(a, "--chars", "100"));
  const double capSeconds = std::stod(Arg(a, "--cap-seconds", "300"));
  SilentPresenter presenter;
  CVennorDlg dlg(presenter, Settings{});
  if (!dlg.Create()) return 1;
  RunUiFor(300);
  int sp[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return 1;
  // The feed's connector adopts one end of a local socket pair, so Connect() needs no server; the
  // writer thread below feeds the other end.
  dlg.SessionPart().Prepare().Feed().SetConnector([fd = sp[0]](TcpSocket& s) { return s.Adopt(fd); });
  if (!dlg.SessionPart().Prepare().Feed().Connect()) return 1;

  std::thread writer([&] {
    for (int i = 0; i < count; ++i) {
      // The numbered prefix is 9 characters, so with --chars 100 the loop adds 91 more from a run
      // of 64 code points; a smaller --chars cuts the prefix itself.
      QString text = QStringLiteral("【公告%1】").arg(i, 5, 10, QLatin1Char('0'));
      while (text.size() < chars) text += QChar(static_cast<char16_t>(u'通' + (i + text.size()) % 64));
      const std::vector<std::uint8_t> frame = NoticeFrame(text.left(chars));
      std::size_t at = 0;
      while (at < frame.size()) {
        const ssize_t w = ::send(sp[1], frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        // If the reader stops at the time cap, the shutdown below makes a blocked send fail, and
        // this return ends the thread so that join() can finish.
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
      }
    }
  });
  std::vector<double> perNotice;  // ns
  bool allNotices = true;
  // Receiving happens on a worker while the UI thread keeps its event loop going, so window
  // updates queued meanwhile can run. Each sample includes any wait for the frame's bytes.
  RunUiWhile([&] {
    const long long start = MonotonicNs();
    for (int i = 0; i < count; ++i) {
      const long long t0 = MonotonicNs();
      dlg.SessionPart().Prepare().Feed().ReceiveFrame();
      perNotice.push_back(static_cast<double>(MonotonicNs() - t0));
      if (dlg.SessionPart().Prepare().Feed().LastOutcome().action != FrameAction::Notice) allNotices = false;
      // Checked after the sample is stored, so the cap can be overrun by one notice.
      if (static_cast<double>(MonotonicNs() - start) / 1e9 > capSeconds) break;
    }
  });
  ::shutdown(sp[1], SHUT_RDWR);
  writer.join();
  ::close(sp[1]);
  RunUiFor(100);
  const bool same = dlg.GetDlgItemText(IDC_NOTICE_EDIT) == dlg.NoticeText();
  dlg.SendCommand(IDCANCEL);

  const std::size_t n = perNotice.size();
  // Halving keeps the two groups from overlapping: 1,500 samples give 750 each. A single sample
  // gives k = 0, and both averages print as null.
  const std::size_t k = std::min<std::size_t>(1000, n / 2);
  double first = 0, lastSum = 0;
  for (std::size_t i = 0; i < k; ++i) first += perNotice[i];
  for (std::size_t i = n - k; i < n; ++i) lastSum += perNotice[i];
  Emit("notice_count", static_cast<double>(n), "notices");
  Emit("notice_first_us", k ? first / static_cast<double>(k) / 1000 : NAN, "us");
  Emit("notice_last_us", k ? lastSum / static_cast<double>(k) / 1000 : NAN, "us");
  Emit("notice_box_equals_text", same && allNotices ? 1 : 0, "bool");
  return 0;
}

}  // namespace benchlive
