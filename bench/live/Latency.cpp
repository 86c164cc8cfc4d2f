// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive latency: frame-to-screen latency and the floor its pieces add up to,
// sampled between the frames of the same run.
#include <QDir>

#include "live/LiveCommon.h"
#include "live/LiveModes.h"
#include "SyntheticMarket.h"
#include "trend/Trend.h"
#include "watch/WatchList.h"

#include <malloc.h>
#include <sys/resource.h>

#include <optional>

namespace benchlive {

// ---- the floor, sampled between the frames ----------------------------------------------

int g_floorSamples = 100;  // --floor-samples: the nearest samples each frame's floor is read from

// One sample of each piece of a frame's road, taken between two frames of the run: a write
// to the return of a blocked recv on a TCP loopback connection (one ranking frame's bytes),
// the set of an event to the return of a sleeping thread's wait, a post from a worker to its
// run on the UI thread, and the ranking list's 20 x 13 cells set there (redraw off, texts
// and colours, redraw on; every cell changes).
struct FloorSample {
  long long atNs = 0;
  double loopbackNs = 0, wakeNs = 0, postNs = 0, widgetNs = 0;
  double Sum() const { return loopbackNs + wakeNs + postNs + widgetNs; }
};

// Takes a FloorSample when one is due, on threads that sleep between samples as the
// client's do between frames. Construct and destroy on the UI thread; Due from any thread.
class FloorSampler {
 public:
  // `list`: a list set up like the ranking list but not the one the frames go to; it
  // belongs to the UI thread that `ui` reaches.
  FloorSampler(IUiInvoker& ui, IListCtrl& list) : m_ui(ui), m_list(list) {
    for (int k = 0; k < 2; ++k)
      for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 13; ++c) {
          m_texts[k][r][c] = c == 0 ? QString::asprintf("%02d", r + 1)
                                    : QString::number((k + 1) * 1000 + r * 13 + c + 0.25, 'f', 2) + QLatin1Char('%');
          m_colors[k][r][c] = TrendTextColor((k + r + c) % 2 ? Trend::Rise : Trend::Fall);
        }
    OpenLoopback();
    m_reader = std::jthread([this](std::stop_token stop) { ReadLoop(stop); });
    m_waiter = std::jthread([this](std::stop_token stop) { WaitLoop(stop); });
    m_sampler = std::jthread([this](std::stop_token stop) { SampleLoop(stop); });
  }
  ~FloorSampler() { Stop(); }

  // Any thread: one sample at `atNs` (monotonic); a later call before it is taken moves it.
  void Due(long long atNs) {
    {
      std::lock_guard lock(m_dueMutex);
      m_dueAt = atNs;
    }
    m_dueCv.notify_all();
  }

  // UI thread. Ends the threads; a post still queued finds the sampler's `m_stopped`.
  void Stop() {
    if (m_stopped.exchange(true)) return;
    m_sampler.request_stop();
    m_dueCv.notify_all();
    m_posted.Set();
    m_sampler.join();
    m_reader.request_stop();
    ::shutdown(m_client, SHUT_RDWR);
    m_reader.join();
    m_waiter.request_stop();
    m_waiter.join();
    ::close(m_client);
    ::close(m_server);
    ::close(m_listener);
  }

  // After Stop.
  const std::vector<FloorSample>& Samples() const { return m_samples; }

 private:
  static constexpr std::size_t kFrame = FrameHeader::kSize + kSlotRecords * PickRecord::kSize;

  void OpenLoopback() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(m_listener, 1);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len);
    m_client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(m_client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    m_server = ::accept(m_listener, nullptr, nullptr);
  }

  void ReadLoop(std::stop_token stop) {
    std::vector<std::uint8_t> buf(kFrame);
    while (!stop.stop_requested()) {
      std::size_t got = 0;
      long long stamp = 0;
      while (got < kFrame) {
        const ssize_t r = ::recv(m_client, buf.data() + got, kFrame - got, 0);
        if (r <= 0) return;
        got += static_cast<std::size_t>(r);
        if (stamp == 0 && got >= sizeof stamp) std::memcpy(&stamp, buf.data(), sizeof stamp);
      }
      m_lastNs = static_cast<double>(MonotonicNs() - stamp);
      m_read.Set();
    }
  }

  void WaitLoop(std::stop_token stop) {
    while (m_wake.Wait(stop)) {
      m_lastNs = static_cast<double>(MonotonicNs() - m_setAt.load());
      m_woken.Set();
    }
  }

  void SampleLoop(std::stop_token stop) {
    std::vector<std::uint8_t> frame(kFrame, 0x31);
    int k = 0;
    while (!stop.stop_requested()) {
      long long at = 0;
      {
        std::unique_lock lock(m_dueMutex);
        if (!m_dueCv.wait(lock, stop, [this] { return m_dueAt != 0; })) return;
        at = m_dueAt;
      }
      const long long now = MonotonicNs();
      if (at > now) std::this_thread::sleep_for(std::chrono::nanoseconds(at - now));
      {
        std::lock_guard lock(m_dueMutex);
        if (m_dueAt != at) continue;  // moved while sleeping
        m_dueAt = 0;
      }
      FloorSample sample;
      sample.atNs = MonotonicNs();
      const long long sent = MonotonicNs();
      std::memcpy(frame.data(), &sent, sizeof sent);
      if (::send(m_server, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return;
      if (!m_read.WaitFor(SystemClock(), std::chrono::seconds(5), stop)) return;
      sample.loopbackNs = m_lastNs;
      m_setAt = MonotonicNs();
      m_wake.Set();
      if (!m_woken.WaitFor(SystemClock(), std::chrono::seconds(5), stop)) return;
      sample.wakeNs = m_lastNs;
      const int texts = k++ % 2;
      const long long posted = MonotonicNs();
      if (!m_ui.Post([this, posted, texts] {
            if (m_stopped) return;
            const long long t1 = MonotonicNs();
            m_list.SetRedraw(false);
            for (int r = 0; r < 20; ++r)
              for (int c = 0; c < 13; ++c) {
                m_list.SetItemText(r, c, m_texts[texts][r][c]);
                m_list.SetItemColors(r, c, m_colors[texts][r][c], TrendCellBk(Trend::Rise));
              }
            m_list.SetRedraw(true);
            m_postNs = static_cast<double>(t1 - posted);
            m_widgetNs = static_cast<double>(MonotonicNs() - t1);
            m_posted.Set();
          }))
        return;
      if (!m_posted.WaitFor(SystemClock(), std::chrono::seconds(5), stop)) return;
      sample.postNs = m_postNs;
      sample.widgetNs = m_widgetNs;
      m_samples.push_back(sample);
    }
  }

  IUiInvoker& m_ui;
  IListCtrl& m_list;  // UI thread
  QString m_texts[2][20][13];
  COLORREF m_colors[2][20][13];
  int m_listener = -1, m_client = -1, m_server = -1;
  std::atomic<bool> m_stopped{false};
  std::mutex m_dueMutex;
  std::condition_variable_any m_dueCv;
  long long m_dueAt = 0;  // guarded by m_dueMutex; 0: none due
  // Each handed from the thread that measured it to the sampler, published by the event set
  // after it.
  double m_lastNs = 0, m_postNs = 0, m_widgetNs = 0;
  std::atomic<long long> m_setAt{0};
  AutoResetEvent m_read, m_wake, m_woken, m_posted;
  std::vector<FloorSample> m_samples;  // sampler thread, then Stop's caller
  std::jthread m_reader, m_waiter, m_sampler;  // last: they start once the rest is built
};

// The process's user and system CPU time so far.
double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's resident set now, from /proc/self/statm.
long ProcessRssKib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The process's memory every `period` on the UI thread's timer, into a buffer made before the
// run, so that taking the samples adds nothing to what they measure. Samples past the
// buffer's end are not taken. UI thread.
class MemorySampler {
 public:
  struct Sample {
    long long atNs = 0;
    long rssKib = 0;
    long heapInUseKib = 0;  // malloc's own count of the bytes handed out and not yet freed
    long heapHeldKib = 0;   // what malloc holds from the system: its arenas and mapped chunks
  };

  MemorySampler(std::chrono::milliseconds period, std::size_t capacity) : m_samples(capacity) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(static_cast<int>(period.count()));
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Take(); });
  }
  void Start() {
    Take();
    m_timer.start();
  }
  void Stop() {
    m_timer.stop();
    Take();
  }
  // The samples taken, in time order.
  const Sample* begin() const { return m_samples.data(); }
  const Sample* end() const { return m_samples.data() + m_count; }

  // The median of each measure over the samples in [fromNs, toNs]; all zero when none.
  Sample MedianBetween(long long fromNs, long long toNs) const {
    std::vector<double> rss, inUse, held;
    for (const Sample& s : *this)
      if (s.atNs >= fromNs && s.atNs <= toNs) {
        rss.push_back(static_cast<double>(s.rssKib));
        inUse.push_back(static_cast<double>(s.heapInUseKib));
        held.push_back(static_cast<double>(s.heapHeldKib));
      }
    Sample m;
    if (rss.empty()) return m;
    m.atNs = fromNs;
    m.rssKib = std::lround(Median(rss));
    m.heapInUseKib = std::lround(Median(inUse));
    m.heapHeldKib = std::lround(Median(held));
    return m;
  }

 private:
  void Take() {
    if (m_count == m_samples.size()) return;
    Sample& s = m_samples[m_count++];
    s.atNs = MonotonicNs();
    s.rssKib = ProcessRssKib();
    const struct mallinfo2 m = ::mallinfo2();
    s.heapInUseKib = static_cast<long>((m.uordblks + m.hblkhd) / 1024);
    s.heapHeldKib = static_cast<long>((m.arena + m.hblkhd) / 1024);
  }

  std::vector<Sample> m_samples;
  std::size_t m_count = 0;
  QTimer m_timer;
};

// The floor of a frame written at `atNs`: the sum of each piece's median over the `n`
// samples nearest to it in time. `samples` in time order; 0 when there are none.
double FloorAt(const std::vector<FloorSample>& samples, long long atNs, int n) {
  if (samples.empty()) return 0;
  const auto it = std::lower_bound(samples.begin(), samples.end(), atNs,
                                   [](const FloorSample& s, long long t) { return s.atNs < t; });
  std::size_t lo = static_cast<std::size_t>(it - samples.begin()), hi = lo;  // [lo, hi)
  while (hi - lo < static_cast<std::size_t>(n) && (lo > 0 || hi < samples.size())) {
    if (lo == 0) ++hi;
    else if (hi == samples.size()) --lo;
    else if (atNs - samples[lo - 1].atNs <= samples[hi].atNs - atNs) --lo;
    else ++hi;
  }
  std::vector<double> loopback, wake, post, widget;
  for (std::size_t i = lo; i < hi; ++i) {
    loopback.push_back(samples[i].loopbackNs);
    wake.push_back(samples[i].wakeNs);
    post.push_back(samples[i].postNs);
    widget.push_back(samples[i].widgetNs);
  }
  return Median(loopback) + Median(wake) + Median(post) + Median(widget);
}

// Passes frames on to the journal only in every other span of `spanNs` (by the monotonic
// clock), so that one run holds frames with the journal recording and frames without,
// under the same conditions. The writer thread runs throughout; in the off spans it has
// nothing to write. Its spans gate the alert worker's posts the same way.
// A span of 0 passes every frame. It also notes when the receive thread stored each ranking
// frame (by the sequence number the stand-in puts in its first record), for the stages.
class JournalGate : public IFrameRecorder {
 public:
  JournalGate(long long spanNs, long frames) : m_spanNs(spanNs), m_storedNs(static_cast<std::size_t>(frames + 1)) {}
  void SetInner(IFrameRecorder* inner) { m_inner = inner; }
  bool OnAt(long long ns) const { return m_spanNs == 0 || (ns / m_spanNs) % 2 == 0; }
  void RecordList(std::int64_t atMs, std::int32_t listId, const std::uint8_t* records, int count) override {
    const long long now = MonotonicNs();
    if (listId == 1004 && count > 0) {
      const long seq = std::lround(PickRecord::Decode(records).changePct);
      if (seq > 0 && seq < static_cast<long>(m_storedNs.size()))
        m_storedNs[static_cast<std::size_t>(seq)].store(now, std::memory_order_relaxed);
    }
    if (!m_inner || !OnAt(now)) return;
    m_inner->RecordList(atMs, listId, records, count);
    m_passed.fetch_add(1, std::memory_order_relaxed);
  }
  // When frame `seq` was stored in its slot; 0 when unknown. Any thread, after the frame was shown.
  long long StoredNs(long seq) const {
    return seq > 0 && seq < static_cast<long>(m_storedNs.size()) ? m_storedNs[static_cast<std::size_t>(seq)].load(std::memory_order_relaxed) : 0;
  }
  void RecordNotice(std::int64_t atMs, const QString& text) override {
    if (m_inner && OnAt(MonotonicNs())) m_inner->RecordNotice(atMs, text);
  }

  long Passed() const { return m_passed.load(); }

 private:
  const long long m_spanNs;
  IFrameRecorder* m_inner = nullptr;
  std::atomic<long> m_passed{0};
  std::vector<std::atomic<long long>> m_storedNs;  // by sequence number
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

int WatchListFile(const Args& a) {
  const QString folder = QString::fromStdString(Arg(a, "--folder", "."));
  if (!QDir().mkpath(folder)) return 1;
  const QString path = WriteWatchList(folder, std::stoi(Arg(a, "--count", "100")));
  if (path.isEmpty()) return 1;
  Emit("watched_codes", static_cast<double>(WatchList(path).Codes().size()), "codes");
  return 0;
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
  JournalGate gate(gateNs, frames);  // outlives the window and its receive thread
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
  // The gate stands between the receive thread and the journal: with a span, it passes
  // every other span; without, every frame, noting when each was stored.
  if (!ownSession || journalGateNs > 0) {
    gate.SetInner(dlg.SessionPart().Prepare().FrameJournal());
    dlg.SessionPart().Prepare().Feed().SetRecorder(&gate);  // before Login starts the receive thread
  }
  // The floor's list: a second window's ranking list, set up alike, never fed.
  CVennorDlg twin(presenter, FeedOnlySettings(address));
  if (!twin.Create()) return 1;
  RunUiFor(300);

  const long long halfIntervalNs = intervalMs * 500000LL;
  // The first frames meet the Login handler's own pauses and the workers' start: not counted.
  const long warmup = std::stol(Arg(a, "--warmup-frames", "20"));
  // Per seq: the UI time its cells were all applied (0 while not seen), and the UI time the
  // queued call that applied it began. Made (and their pages touched) before Login, so the
  // run's bookkeeping adds nothing to the memory measured.
  const std::size_t byFrame = static_cast<std::size_t>(std::max(frames, 0L)) + 1;
  std::vector<long long> seenAt(byFrame, 0), takenAt(byFrame, 0);
  long shown = 0;
  long long warmedAt = 0;  // when the first frame after the warm-up was shown
  long last = 0;
  // --floor 0: no floor samples (the rate runs, which read the cost, not the distance).
  std::optional<FloorSampler> floor;
  if (Arg(a, "--floor", "1") != "0") floor.emplace(dlg.UiInvoker(), *twin.ListControl(IDC_RANKING_LIST));
  // The set-up row reads as a sequence number too ("10.03%"): it is no frame.
  const QString placeholder = dlg.ListControl(IDC_RANKING_LIST)->GetItemText(0, 4);
  g_app->m_hook = [&] {
    const QString text = dlg.ListControl(IDC_RANKING_LIST)->GetItemText(0, 4);
    if (text == placeholder) return;
    const long seq = SeqOf(text);
    if (seq > last && seq <= frames) {
      last = seq;
      const long long now = MonotonicNs();
      seenAt[static_cast<std::size_t>(seq)] = now;
      takenAt[static_cast<std::size_t>(seq)] = g_app->m_callStartNs;
      ++shown;
      if (warmedAt == 0 && seq > warmup) warmedAt = now;
      if (floor) floor->Due(now + halfIntervalNs);  // half way to the next frame
    }
  };
  const double cpuAtLogin = ProcessCpuSeconds();
  const long long wallAtLogin = MonotonicNs();
  // Four samples a second for the run and its 10 s of slack.
  MemorySampler memory(std::chrono::milliseconds(250),
                       static_cast<std::size_t>((frames * intervalMs + 10000) / 250 + 16));
  const long rssAtLogin = ProcessRssKib();
  memory.Start();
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
  const double cpu = ProcessCpuSeconds() - cpuAtLogin;
  const double wall = static_cast<double>(MonotonicNs() - wallAtLogin) / 1e9;
  memory.Stop();
  const long rssAtEnd = ProcessRssKib();
  const long long endNs = MonotonicNs();
  if (floor) floor->Stop();
  if (ownSession) {
    // A render worker blocked in a call to the window is released before the stop step.
    dlg.UiInvoker().Close();
    ownSession.reset();
    Emit("alerts_raised", static_cast<double>(alertsRaised.load()), "alerts");
    Emit("alert_notices", static_cast<double>(notifier.Notices()), "notices");
    if (watchList) Emit("watched_codes", static_cast<double>(watchList->Codes().size()), "codes");
  }
  dlg.SendCommand(IDCANCEL);
  static const std::vector<FloorSample> kNone;
  const std::vector<FloorSample>& floorSamples = floor ? floor->Samples() : kNone;
  // From Login to the last frame shown; the floor's threads, when on, are in it too.
  Emit("cpu_seconds", cpu, "s");
  Emit("wall_seconds", wall, "s");
  Emit("rss_login_kib", static_cast<double>(rssAtLogin), "KiB");
  Emit("rss_end_kib", static_cast<double>(rssAtEnd), "KiB");
  Emit("frames_shown", static_cast<double>(shown), "frames");
  // The level after the warm-up and at the end, each the median of its samples over a span
  // (a batch the journal is writing comes and goes within one), and the highest RSS between.
  const long long spanNs = std::stoll(Arg(a, "--memory-span-ms", "3000")) * 1000000LL;
  if (warmedAt != 0) {
    const MemorySampler::Sample after = memory.MedianBetween(warmedAt, warmedAt + spanNs);
    const MemorySampler::Sample atEnd = memory.MedianBetween(endNs - spanNs, endNs);
    long peak = 0;
    for (const MemorySampler::Sample& m : memory)
      if (m.atNs >= warmedAt) peak = std::max(peak, m.rssKib);
    Emit("rss_warm_kib", static_cast<double>(after.rssKib), "KiB");
    Emit("rss_last_kib", static_cast<double>(atEnd.rssKib), "KiB");
    Emit("rss_peak_kib", static_cast<double>(peak), "KiB");
    Emit("heap_in_use_warm_kib", static_cast<double>(after.heapInUseKib), "KiB");
    Emit("heap_in_use_last_kib", static_cast<double>(atEnd.heapInUseKib), "KiB");
    Emit("heap_held_warm_kib", static_cast<double>(after.heapHeldKib), "KiB");
    Emit("heap_held_last_kib", static_cast<double>(atEnd.heapHeldKib), "KiB");
    Emit("warm_after_login_s", static_cast<double>(warmedAt - wallAtLogin) / 1e9, "s");
  }
  // Every sample, for a look at how the memory went.
  if (const std::string path = Arg(a, "--memory-file", ""); !path.empty()) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      // "seconds-since-Login rss heap-in-use heap-held" in KiB
      for (const MemorySampler::Sample& m : memory)
        std::fprintf(f, "%.3f %ld %ld %ld\n", static_cast<double>(m.atNs - wallAtLogin) / 1e9, m.rssKib,
                     m.heapInUseKib, m.heapHeldKib);
      std::fclose(f);
    }
  }
  std::vector<double> latencies;
  std::vector<double> floors;  // per latency: the floor of its moment
  std::vector<int> gated;  // with the gate: 1 journal on, 0 off, per latency
  // Per latency, where it went: written to stored in the slot (loopback and the receive
  // thread), stored to the UI thread's queued call (wake-up, plan, post), that call's run.
  struct Stages {
    double receiveNs = 0, handOffNs = 0, applyNs = 0;
  };
  std::vector<std::optional<Stages>> stages;
  std::vector<double> on, off;
  for (const Stamp& s : ReadStampLog(Arg(a, "--stamp-log"))) {
    if (s.seq <= warmup) continue;
    if (s.seq < 1 || s.seq > frames || seenAt[static_cast<std::size_t>(s.seq)] == 0) continue;
    const long long seen = seenAt[static_cast<std::size_t>(s.seq)];
    const double ns = static_cast<double>(seen - s.writeNs);
    const long long stored = gate.StoredNs(s.seq), taken = takenAt[static_cast<std::size_t>(s.seq)];
    if (gateNs > 0) {
      // The first 300 ms of a span are left out: the writer may still be busy with the
      // frames of the span before.
      if (s.writeNs % gateNs < 300'000'000LL) continue;
      (gate.OnAt(s.writeNs) ? on : off).push_back(ns);
      gated.push_back(gate.OnAt(s.writeNs) ? 1 : 0);
    }
    latencies.push_back(ns);
    floors.push_back(FloorAt(floorSamples, s.writeNs, g_floorSamples));
    if (stored >= s.writeNs && taken >= stored && seen >= taken)
      stages.push_back(Stages{static_cast<double>(stored - s.writeNs), static_cast<double>(taken - stored),
                              static_cast<double>(seen - taken)});
    else
      stages.emplace_back();
  }
  {
    // The stages' medians over all frames, and over the slowest 1 % (at or above the p99).
    const double p99 = Percentile(latencies, 99);
    std::vector<double> all[3], tail[3];
    for (std::size_t i = 0; i < stages.size() && i < latencies.size(); ++i) {
      if (!stages[i]) continue;
      const double v[3] = {stages[i]->receiveNs, stages[i]->handOffNs, stages[i]->applyNs};
      for (int k = 0; k < 3; ++k) {
        all[k].push_back(v[k]);
        if (latencies[i] >= p99) tail[k].push_back(v[k]);
      }
    }
    static const char* const kNames[3] = {"receive", "handoff", "apply"};
    for (int k = 0; k < 3; ++k) {
      if (all[k].empty()) continue;
      Emit(std::string("stage_") + kNames[k] + "_p50_us", Median(all[k]) / 1000, "us");
      Emit(std::string("stage_") + kNames[k] + "_tail_us", Median(tail[k]) / 1000, "us");
    }
  }
  // Every frame's latency (µs) for the caller to pool over runs, with the gate's side.
  if (const std::string samples = Arg(a, "--samples-file", ""); !samples.empty()) {
    if (FILE* f = std::fopen(samples.c_str(), "w")) {
      // "latency floor gate" in µs; the gate's side 1 on, 0 off, "-" without the gate.
      for (std::size_t i = 0; i < latencies.size(); ++i) {
        if (gateNs > 0) std::fprintf(f, "%.3f %.3f %d\n", latencies[i] / 1000, floors[i] / 1000, gated[i]);
        else std::fprintf(f, "%.3f %.3f -\n", latencies[i] / 1000, floors[i] / 1000);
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
  std::vector<double> pieces[4], sums, ratios;
  for (const FloorSample& f : floorSamples) {
    pieces[0].push_back(f.loopbackNs);
    pieces[1].push_back(f.wakeNs);
    pieces[2].push_back(f.postNs);
    pieces[3].push_back(f.widgetNs);
    sums.push_back(f.Sum());
  }
  for (std::size_t i = 0; i < latencies.size(); ++i)
    if (floors[i] > 0) ratios.push_back(latencies[i] / floors[i]);
  Emit("floor_samples", static_cast<double>(floorSamples.size()), "samples");
  Emit("floor_loopback_us", Median(pieces[0]) / 1000, "us");
  Emit("floor_wake_us", Median(pieces[1]) / 1000, "us");
  Emit("floor_post_us", Median(pieces[2]) / 1000, "us");
  Emit("floor_widget_us", Median(pieces[3]) / 1000, "us");
  Emit("latency_floor_us", (Median(pieces[0]) + Median(pieces[1]) + Median(pieces[2]) + Median(pieces[3])) / 1000, "us");
  Emit("latency_floor_p99_us", Percentile(sums, 99) / 1000, "us");
  Emit("latency_ratio_p50", Percentile(ratios, 50), "x");
  Emit("latency_ratio_p99", Percentile(ratios, 99), "x");
  Emit("latency_frames_seen", static_cast<double>(latencies.size()), "frames");
  Emit("latency_p50_us", Percentile(latencies, 50) / 1000, "us");
  Emit("latency_p99_us", Percentile(latencies, 99) / 1000, "us");
  return 0;
}

}  // namespace benchlive
