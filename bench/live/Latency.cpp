// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive latency: frame-to-screen latency and the floor its pieces add up to.
#include <QDir>

#include "live/LiveCommon.h"
#include "live/LiveModes.h"
#include "SyntheticMarket.h"
#include "trend/Trend.h"
#include "watch/WatchList.h"

namespace benchlive {

// ---- floor pieces of the latency -------------------------------------------------------

int g_floorSamples = 100;  // --floor-samples
// Spaced like the frames of the latency run, so that the sleeping threads sleep as deeply.
constexpr auto kFloorSpacing = std::chrono::milliseconds(50);

// Write to the return of a blocked recv on a TCP loopback connection, for one ranking frame.
double LoopbackDeliveryNs() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  const int server = ::accept(listener, nullptr, nullptr);
  constexpr std::size_t kFrame = FrameHeader::kSize + kSlotRecords * PickRecord::kSize;
  std::vector<double> samples;
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (int i = 0; i < g_floorSamples; ++i) {
      std::size_t got = 0;
      long long stamp = 0;
      while (got < kFrame) {
        const ssize_t r = ::recv(client, buf.data() + got, kFrame - got, 0);
        if (r <= 0) return;
        got += static_cast<std::size_t>(r);
        if (stamp == 0 && got >= sizeof stamp) std::memcpy(&stamp, buf.data(), sizeof stamp);
      }
      samples.push_back(static_cast<double>(MonotonicNs() - stamp));
    }
  });
  std::vector<std::uint8_t> frame(kFrame, 0x31);
  for (int i = 0; i < g_floorSamples; ++i) {
    std::this_thread::sleep_for(kFloorSpacing);
    const long long now = MonotonicNs();
    std::memcpy(frame.data(), &now, sizeof now);
    ::send(server, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  reader.join();
  ::close(client);
  ::close(server);
  ::close(listener);
  return Median(samples);
}

// Set of the frame event to the return of the render thread's wait.
double ThreadWakeNs() {
  AutoResetEvent event;
  std::atomic<long long> setAt{0};
  std::vector<double> samples;
  std::jthread waiter([&](std::stop_token stop) {
    for (int i = 0; i < g_floorSamples && event.Wait(stop); ++i)
      samples.push_back(static_cast<double>(MonotonicNs() - setAt.load()));
  });
  for (int i = 0; i < g_floorSamples; ++i) {
    std::this_thread::sleep_for(kFloorSpacing);
    setAt = MonotonicNs();
    event.Set();
  }
  waiter.join();
  return Median(samples);
}

// An empty blocking call from a worker into the UI thread, there and back.
double BareInvokeNs(IUiInvoker& ui) {
  std::vector<double> samples;
  RunUiWhile([&] {
    for (int i = 0; i < g_floorSamples; ++i) {
      std::this_thread::sleep_for(kFloorSpacing);
      const long long t0 = MonotonicNs();
      ui.Invoke([] {});
      samples.push_back(static_cast<double>(MonotonicNs() - t0));
    }
  });
  return Median(samples);
}

// The ranking list's 20 x 13 cells set directly on the UI thread (redraw off, texts and
// colours, redraw on), alternating between two frames so that every cell changes.
double WidgetCellsNs(IListCtrl& list) {
  QString texts[2][20][13];
  COLORREF colors[2][20][13];
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 20; ++r)
      for (int c = 0; c < 13; ++c) {
        texts[k][r][c] = c == 0 ? QString::asprintf("%02d", r + 1)
                                : QString::number((k + 1) * 1000 + r * 13 + c + 0.25, 'f', 2) + QLatin1Char('%');
        colors[k][r][c] = TrendTextColor((k + r + c) % 2 ? Trend::Rise : Trend::Fall);
      }
  std::vector<double> samples;
  for (int i = 0; i < g_floorSamples; ++i) {
    const int k = i % 2;
    const long long t0 = MonotonicNs();
    list.SetRedraw(false);
    for (int r = 0; r < 20; ++r)
      for (int c = 0; c < 13; ++c) {
        list.SetItemText(r, c, texts[k][r][c]);
        list.SetItemColors(r, c, colors[k][r][c], TrendCellBk(Trend::Rise));
      }
    list.SetRedraw(true);
    samples.push_back(static_cast<double>(MonotonicNs() - t0));
    RunUiFor(static_cast<int>(kFloorSpacing.count()));  // let it paint and sleep, as between real frames
  }
  // The cell the run reads its stamps from: a floor text left there would read as a frame
  // far ahead, before the first one has been drawn.
  list.SetItemText(0, 4, QString());
  return Median(samples);
}


// Passes frames on to the journal only in every other span of `spanNs` (by the monotonic
// clock), so that one run holds frames with the journal recording and frames without,
// under the same conditions. The writer thread runs throughout; in the off spans it has
// nothing to write. Its spans gate the alert worker's posts the same way.
class JournalGate : public IFrameRecorder {
 public:
  explicit JournalGate(long long spanNs) : m_spanNs(spanNs) {}
  void SetInner(IFrameRecorder* inner) { m_inner = inner; }
  bool OnAt(long long ns) const { return (ns / m_spanNs) % 2 == 0; }
  void RecordList(std::int64_t atMs, std::int32_t listId, const std::uint8_t* records, int count) override {
    if (!m_inner || !OnAt(MonotonicNs())) return;
    m_inner->RecordList(atMs, listId, records, count);
    m_passed.fetch_add(1, std::memory_order_relaxed);
  }
  void RecordNotice(std::int64_t atMs, const QString& text) override {
    if (m_inner && OnAt(MonotonicNs())) m_inner->RecordNotice(atMs, text);
  }

  long Passed() const { return m_passed.load(); }

 private:
  const long long m_spanNs;
  IFrameRecorder* m_inner = nullptr;
  std::atomic<long> m_passed{0};
};

// Counts what the alert engine sends: the notifications of a real service cost the window
// nothing (they go out asynchronously), so the engine's own work is what is measured.
class CountingNotifier : public IAlertNotifier {
 public:
  void Notify(const AlertNotice&) override { m_notices.fetch_add(1, std::memory_order_relaxed); }
  long Notices() const { return m_notices.load(); }

 private:
  std::atomic<long> m_notices{0};
};

// A watch list file of the `count` codes the stand-in's market (seed 1) ranks best at its
// start: the ones its ranking list shows first, and many that come and go through it.
QString WriteWatchList(const QString& folder, int count) {
  SyntheticMarket market;
  std::vector<const SyntheticStock*> stocks;
  for (const SyntheticStock& s : market.Stocks()) stocks.push_back(&s);
  std::sort(stocks.begin(), stocks.end(),
            [&](const SyntheticStock* x, const SyntheticStock* y) { return market.ChangePct(*x) > market.ChangePct(*y); });
  const QString path = folder + QStringLiteral("/watchlist.txt");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  for (int i = 0; i < count && i < static_cast<int>(stocks.size()); ++i)
    file.write(QByteArray::fromStdString(stocks[static_cast<std::size_t>(i)]->code) + '\n');
  return path;
}

int Latency(const std::map<std::string, std::string>& a) {
  const std::string address = Arg(a, "--address");
  const long frames = std::stol(Arg(a, "--frames", "1000"));
  const long intervalMs = std::stol(Arg(a, "--interval-ms", "50"));
  g_floorSamples = std::stoi(Arg(a, "--floor-samples", "100"));
  // --session-alerts 0|1: the bench makes the window's session itself, with the alert
  // worker (a watch list of --watch-codes codes, a counting notifier) or without it, so that
  // both sides of the comparison start the same way. With --alerts-gate-ms the render worker
  // posts to the alert worker only in every other span, as the journal gate does.
  const std::string sessionAlerts = Arg(a, "--session-alerts", "");
  const long long journalGateNs = std::stoll(Arg(a, "--journal-gate-ms", "0")) * 1000000LL;
  const long long alertsGateNs = sessionAlerts == "1" ? std::stoll(Arg(a, "--alerts-gate-ms", "0")) * 1000000LL : 0;
  const long long gateNs = journalGateNs > 0 ? journalGateNs : alertsGateNs;
  JournalGate gate(gateNs > 0 ? gateNs : 1);  // outlives the window and its receive thread
  std::atomic<long> passesPosted{0};
  const int watchCodes = std::stoi(Arg(a, "--watch-codes", "100"));
  CountingNotifier notifier;
  std::atomic<long> alertsRaised{0};
  SilentPresenter presenter;
  CVennorDlg dlg(presenter, FeedOnlySettings(address));
  if (!dlg.Create()) return 1;
  std::unique_ptr<WatchList> watchList;
  std::unique_ptr<Session> ownSession;
  if (!sessionAlerts.empty()) {
    SessionOptions options;
    if (sessionAlerts == "1") {
      const QString path = WriteWatchList(QDir::currentPath(), watchCodes);
      if (path.isEmpty()) return 1;
      watchList = std::make_unique<WatchList>(path);
      options.alerts.on = true;
      options.alerts.notifier = &notifier;
      options.alerts.watched = [w = watchList.get()](const QString& code) { return w->Contains(code); };
      options.alerts.onAlert = [&alertsRaised](const Alert&) { alertsRaised.fetch_add(1, std::memory_order_relaxed); };
      if (alertsGateNs > 0)
        options.alerts.postGate = [&gate, &passesPosted] {
          const bool on = gate.OnAt(MonotonicNs());
          if (on) passesPosted.fetch_add(1, std::memory_order_relaxed);
          return on;
        };
    }
    IListCtrl* const(&lists)[5] = dlg.ListControls();
    SessionSurface surface{dlg.DialogPort(), dlg.UiInvoker(), {lists[0], lists[1], lists[2], lists[3], lists[4]}};
    ownSession = std::make_unique<Session>(FeedOnlySettings(address), surface, SystemSocketStartup::Instance(),
                                           nullptr, SystemSessionClock::Instance(), options);
  }
  if (journalGateNs > 0) {
    gate.SetInner(dlg.PrepareSession().FrameJournal());
    dlg.PrepareSession().Feed().SetRecorder(&gate);  // before Login starts the receive thread
  }
  RunUiFor(300);

  const double loopback = LoopbackDeliveryNs();
  const double wake = ThreadWakeNs();
  const double invoke = BareInvokeNs(dlg.UiInvoker());
  const double widget = WidgetCellsNs(*dlg.ListControl(IDC_RANKING_LIST));
  Emit("floor_loopback_us", loopback / 1000, "us");
  Emit("floor_wake_us", wake / 1000, "us");
  Emit("floor_invoke_us", invoke / 1000, "us");
  Emit("floor_widget_us", widget / 1000, "us");
  Emit("latency_floor_us", (loopback + wake + invoke + widget) / 1000, "us");

  std::map<long, long long> seenAt;  // seq -> UI time its cells were all applied
  long last = 0;
  g_app->m_hook = [&] {
    const long seq = SeqOf(dlg.ListControl(IDC_RANKING_LIST)->GetItemText(0, 4));
    if (seq > last && seq <= frames) {
      last = seq;
      seenAt[seq] = MonotonicNs();
    }
  };
  if (ownSession) ownSession->Start();
  else dlg.SendCommand(IDC_LOGIN_BUTTON);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(100);
  const long long deadline = MonotonicNs() + (frames * intervalMs + 10000) * 1000000LL;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (last >= frames || MonotonicNs() > deadline) loop.quit();
  });
  poll.start();
  loop.exec();
  g_app->m_hook = nullptr;
  if (ownSession) {
    // A render worker blocked in a call to the window is released before the stop step.
    dlg.UiInvoker().Close();
    ownSession.reset();
    Emit("alerts_raised", static_cast<double>(alertsRaised.load()), "alerts");
    Emit("alert_notices", static_cast<double>(notifier.Notices()), "notices");
    if (watchList) Emit("watched_codes", static_cast<double>(watchList->Codes().size()), "codes");
  }
  dlg.SendCommand(IDCANCEL);

  // The first frames meet the Login handler's own pauses and the workers' start: not counted.
  const long warmup = std::stol(Arg(a, "--warmup-frames", "20"));
  std::vector<double> latencies;
  std::vector<int> gated;  // with the gate: 1 journal on, 0 off, per latency
  std::vector<double> on, off;
  for (const Stamp& s : ReadStampLog(Arg(a, "--stamp-log"))) {
    if (s.seq <= warmup) continue;
    const auto it = seenAt.find(s.seq);
    if (it == seenAt.end()) continue;
    const double ns = static_cast<double>(it->second - s.writeNs);
    if (gateNs > 0) {
      // The first 300 ms of a span are left out: the writer may still be busy with the
      // frames of the span before.
      if (s.writeNs % gateNs < 300'000'000LL) continue;
      (gate.OnAt(s.writeNs) ? on : off).push_back(ns);
      gated.push_back(gate.OnAt(s.writeNs) ? 1 : 0);
    }
    latencies.push_back(ns);
  }
  // Every frame's latency (µs) for the caller to pool over runs, with the gate's side.
  if (const std::string samples = Arg(a, "--samples-file", ""); !samples.empty()) {
    if (FILE* f = std::fopen(samples.c_str(), "w")) {
      for (std::size_t i = 0; i < latencies.size(); ++i) {
        if (gateNs > 0) std::fprintf(f, "%.3f %d\n", latencies[i] / 1000, gated[i]);
        else std::fprintf(f, "%.3f\n", latencies[i] / 1000);
      }
      std::fclose(f);
    }
  }
  if (journalGateNs > 0) {
    Emit("latency_journal_on_p99_us", Percentile(on, 99) / 1000, "us");
    Emit("latency_journal_off_p99_us", Percentile(off, 99) / 1000, "us");
    Emit("journal_frames_passed", static_cast<double>(gate.Passed()), "frames");
  }
  if (alertsGateNs > 0) {
    Emit("latency_alerts_on_p99_us", Percentile(on, 99) / 1000, "us");
    Emit("latency_alerts_off_p99_us", Percentile(off, 99) / 1000, "us");
    Emit("alerts_passes_posted", static_cast<double>(passesPosted.load()), "passes");
  }
  Emit("latency_frames_seen", static_cast<double>(latencies.size()), "frames");
  Emit("latency_p50_us", Percentile(latencies, 50) / 1000, "us");
  Emit("latency_p99_us", Percentile(latencies, 99) / 1000, "us");
  return 0;
}

}  // namespace benchlive
