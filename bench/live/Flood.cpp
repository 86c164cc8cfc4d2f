// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive flood: UI timer lateness under a flood, and the drain after it.
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

namespace benchlive {


int Flood(const std::map<std::string, std::string>& a) {
  const std::string address = Arg(a, "--address");
  const int seconds = std::stoi(Arg(a, "--seconds", "10"));
  const int floorSeconds = std::stoi(Arg(a, "--floor-seconds", std::to_string(seconds).c_str()));
  SilentPresenter presenter;
  CVennorDlg dlg(presenter, FeedOnlySettings(address));
  if (!dlg.Create()) return 1;
  RunUiFor(300);

  {  // the floor: the same timer with no feed
    TimerProbe idle;
    idle.Start();
    RunUiFor(floorSeconds * 1000);
    idle.timer.stop();
    Emit("flood_floor_p99_ms", Percentile(idle.Between(0, MonotonicNs()), 99), "ms");
  }

  // Per list: the latest sequence number shown and when it was first shown.
  struct Seen {
    long seq = 0;
    long long at = 0;
  };
  Seen seen[kListCount];
  std::atomic<long> highest{0};  // the highest sequence number shown on any list
  IListCtrl* const(&lists)[kListCount] = dlg.ListControls();
  g_app->m_hook = [&] {
    for (int i = 0; i < kListCount; ++i) {
      const long seq = SeqOf(lists[i]->GetItemText(0, i == 4 ? 4 : 3));
      if (seq > seen[i].seq) {
        seen[i] = {seq, MonotonicNs()};
        if (seq > highest) highest = seq;
      }
    }
  };
  TimerProbe busy;
  busy.Start();
  dlg.SendCommand(IDC_LOGIN_BUTTON);
  const std::string log = Arg(a, "--stamp-log");
  const long total = std::stol(Arg(a, "--frames", "100000"));
  // The stand-in's log tells the last frame of each list once it holds every frame. It is read
  // on a thread of its own, and only once the flood is over and its last frames had time to
  // show: parsing it on the UI thread, or beside it during the flood, would hold up the very
  // frames whose arrival is being timed.
  std::map<int, long> lastSeqOfList;
  long long lastWriteNs = 0, firstWriteNs = 0;
  std::atomic<bool> logRead{false};
  const long long deadline = MonotonicNs() + (seconds + 20) * 1000000000LL;
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested() && MonotonicNs() < deadline && highest < total - 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (!stop.stop_requested() && MonotonicNs() < deadline) {
      const std::vector<Stamp> stamps = ReadStampLog(log);
      if (static_cast<long>(stamps.size()) >= total) {
        for (const Stamp& s : stamps) lastSeqOfList[s.listId] = s.seq;
        firstWriteNs = stamps.front().writeNs;
        lastWriteNs = stamps.back().writeNs;
        logRead = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  bool drained = false;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (MonotonicNs() > deadline) loop.quit();
    if (!logRead) return;
    for (const auto& [listId, seq] : lastSeqOfList)
      if (seen[listId - kFirstListId].seq < seq) return;
    drained = true;
    loop.quit();
  });
  poll.start();
  loop.exec();
  busy.timer.stop();
  g_app->m_hook = nullptr;
  dlg.SendCommand(IDCANCEL);
  reader.request_stop();
  reader.join();
  if (!logRead) lastSeqOfList.clear();

  Emit("flood_timer_p99_ms", Percentile(busy.Between(firstWriteNs, lastWriteNs), 99), "ms");
  Emit("flood_timer_samples", static_cast<double>(busy.Between(firstWriteNs, lastWriteNs).size()), "samples");
  double drain = NAN;
  if (drained) {
    drain = 0;
    for (const auto& [listId, seq] : lastSeqOfList)
      drain = std::max(drain, static_cast<double>(seen[listId - kFirstListId].at - lastWriteNs) / 1e6);
  }
  Emit("flood_drain_ms", drain, "ms");
  Emit("flood_seconds", static_cast<double>(lastWriteNs - firstWriteNs) / 1e9, "s");
  return 0;
}


}  // namespace benchlive
