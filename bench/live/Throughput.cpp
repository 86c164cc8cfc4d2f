// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive throughput: the receive path's rate against the socket's own.
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

namespace benchlive {


// The window in memory, keeping nothing of the notices: a throughput run sends millions.
class NullDialogPort : public RecordingWindow {
 public:
  void SetNoticeText(const QString&) override {}
  void AppendNoticeText(const QString&) override {}
  void ScrollNoticeToBottom() override {}
};

int Throughput(const std::map<std::string, std::string>& a) {
  const std::string address = Arg(a, "--address");
  const double seconds = std::stod(Arg(a, "--seconds", "3"));
  const std::string mode = Arg(a, "--mode", "client");
  const long long duration = static_cast<long long>(seconds * 1e9);
  double bytes = 0;
  long long elapsed = 0;
  // The floor only receives and counts bytes, with no frame parsing; every other mode value takes
  // the receiver's path.
  if (mode == "floor") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kFeedPort);
    sa.sin_addr.s_addr = ::inet_addr(address.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
    std::vector<std::uint8_t> buf(64 * 1024);
    const long long t0 = MonotonicNs();
    // The condition also stores the time, so after a full run elapsed covers every byte counted,
    // including a last recv that ended past the duration.
    while ((elapsed = MonotonicNs() - t0) < duration) {
      const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      bytes += static_cast<double>(r);
    }
    ::close(fd);
  } else {
    NullDialogPort port;
    FeedReceiver feed(port, QString::fromStdString(address), SystemSocketStartup::Instance(),
                      [](std::string_view) {});
    AutoResetEvent frameEvent;  // set after every frame, as the receive thread does
    if (!feed.Connect()) return 1;
    const long long t0 = MonotonicNs();
    // The time is checked only between frames. When a frame's outcome breaks the loop, elapsed
    // still holds the time from before that call, so a reconnect's wait does not lower the rate.
    while ((elapsed = MonotonicNs() - t0) < duration) {
      feed.ReceiveFrame();
      frameEvent.Set();
      const FrameOutcome& o = feed.LastOutcome();
      // Only list frames add bytes, rebuilt from the outcome: 20 records of 70 bytes count as 1400
      // plus the header. Other frames cost time but add nothing.
      if (o.action == FrameAction::ListStored || o.action == FrameAction::ListIgnored)
        bytes += FrameHeader::kSize + static_cast<double>(o.count) * PickRecord::kSize;
      else if (o.action == FrameAction::Reconnected || o.action == FrameAction::Abandoned)
        break;
    }
  }
  // Bytes per second over 1e6, so 3e9 bytes in 3 s give 1000; the mode in the name keeps the two
  // results apart.
  Emit("throughput_" + mode + "_MBps", bytes / (static_cast<double>(elapsed) / 1e9) / 1e6, "MB/s");
  return 0;
}


}  // namespace benchlive
