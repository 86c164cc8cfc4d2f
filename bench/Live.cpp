// vennor-benchlive: figures that need the real window (offscreen) with its real receive and
// render threads, or the real receive path, against a feed stand-in running as a process.
// Each mode prints one JSON object per line on standard output; scripts/bench reads them.
//
//   latency    --address A --stamp-log F --frames N [--floor-samples K] [--samples-file F]
//              [--journal-gate-ms G: the journal records only in every other G ms]
//              frame-to-screen latency and its floor
//   flood      --address A --stamp-log F --seconds S  UI timer lateness under a flood, drain
//   notice     --count N --chars C                    time per notice, first and last 1,000
//   throughput --address A --seconds S --mode client|floor
//   hostile    --address A [--quote-port P] [--seconds S]   the window against stand-ins with
//              fault switches: longest UI-thread block, peak RSS, close time, notice text size
//   strip      --address A --seconds S                repaints of the status strip while it
//              shows nothing new
//
// latency, flood and strip take --settings-file F: "KEY=VALUE" lines added to the window's
// settings (a feature switched on for a side-by-side figure).
//
// Threads: main() is the UI thread; helper threads are named where they are made.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameBuilder.h"
#include "ProbeCommon.h"
#include "app/VennorDlg.h"
#include "app/VennorDlgTestPeer.h"
#include "surface/RecordingWindow.h"
#include "platform/qt/DialogUnits.h"
#include "res/resource.h"

using probe::MonotonicNs;

namespace {

// ---- arguments and output -------------------------------------------------------------

std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  return args;
}

std::string Arg(const std::map<std::string, std::string>& a, const char* key, const char* fallback = "") {
  const auto it = a.find(key);
  return it != a.end() ? it->second : fallback;
}

void Emit(const std::string& name, double value, const std::string& unit) {
  // JSON has no NaN: a figure without samples is null.
  char number[32] = "null";
  if (std::isfinite(value)) std::snprintf(number, sizeof number, "%.6g", value);
  std::printf("{\"name\":\"%s\",\"value\":%s,\"unit\":\"%s\"}\n", name.c_str(), number, unit.c_str());
  std::fflush(stdout);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // Nearest rank.
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  rank = std::clamp<std::size_t>(rank, 1, v.size());
  return v[rank - 1];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 50); }

// ---- the application and its probe ----------------------------------------------------

// Runs a hook after every queued call the UI thread has finished: a blocking call from a
// worker is one queued call, so after it the cells it set are all in the list.
class ProbeApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    const bool result = QApplication::notify(receiver, event);
    if (event->type() == QEvent::MetaCall && m_hook) m_hook();
    return result;
  }
  std::function<void()> m_hook;
};

ProbeApp* g_app = nullptr;

class SilentPresenter : public IMessagePresenter {
 public:
  int Show(QWidget*, const QString&, const QString&) override { return IDOK; }
};

// Runs the UI thread's event loop until `work` (on a thread of its own) has returned.
void RunUiWhile(const std::function<void()>& work) {
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  if (!done) loop.exec();
  worker.join();
}

void RunUiFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, [&loop] { loop.quit(); });
  loop.exec();
}

// The sequence number the stand-in's --stamp puts into the first record's change: the list
// shows it as "N.00%". 0 when the cell holds something else.
long SeqOf(const QString& text) {
  if (!text.endsWith(QLatin1Char('%'))) return 0;
  bool ok = false;
  const double v = QStringView(text).chopped(1).toDouble(&ok);
  return ok && v >= 1 ? std::lround(v) : 0;
}

// The stand-in's stamp log: "seq listId write_ns" per list frame.
struct Stamp {
  long seq;
  int listId;
  long long writeNs;
};
std::vector<Stamp> ReadStampLog(const std::string& path) {
  std::vector<Stamp> stamps;
  std::ifstream in(path);
  Stamp s;
  while (in >> s.seq >> s.listId >> s.writeNs) stamps.push_back(s);
  return stamps;
}

// The feed address, then each "KEY=VALUE" line of the file --settings-file names (none when
// not given): the hook through which a figure runs the window with a feature switched on.
std::string g_settingsFile;
Settings FeedOnlySettings(const std::string& address) {
  Settings s;
  s.Set(kFeedServerAddress, QString::fromStdString(address));
  if (!g_settingsFile.empty()) {
    std::ifstream in(g_settingsFile);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos && eq > 0)
        s.Set(QString::fromStdString(line.substr(0, eq)), QString::fromStdString(line.substr(eq + 1)));
    }
  }
  return s;
}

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
        colors[k][r][c] = (k + r + c) % 2 ? RGB(255, 0, 0) : RGB(0, 205, 0);
      }
  std::vector<double> samples;
  for (int i = 0; i < g_floorSamples; ++i) {
    const int k = i % 2;
    const long long t0 = MonotonicNs();
    list.SetRedraw(false);
    for (int r = 0; r < 20; ++r)
      for (int c = 0; c < 13; ++c) {
        list.SetItemText(r, c, texts[k][r][c]);
        list.SetItemColors(r, c, colors[k][r][c], RGB(240, 240, 240));
      }
    list.SetRedraw(true);
    samples.push_back(static_cast<double>(MonotonicNs() - t0));
    RunUiFor(static_cast<int>(kFloorSpacing.count()));  // let it paint and sleep, as between real frames
  }
  return Median(samples);
}

// ---- modes ------------------------------------------------------------------------------

// Passes frames on to the journal only in every other span of `spanNs` (by the monotonic
// clock), so that one run holds frames with the journal recording and frames without,
// under the same conditions. The writer thread runs throughout; in the off spans it has
// nothing to write.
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

int Latency(const std::map<std::string, std::string>& a) {
  const std::string address = Arg(a, "--address");
  const long frames = std::stol(Arg(a, "--frames", "1000"));
  const long intervalMs = std::stol(Arg(a, "--interval-ms", "50"));
  g_floorSamples = std::stoi(Arg(a, "--floor-samples", "100"));
  const long long gateNs = std::stoll(Arg(a, "--journal-gate-ms", "0")) * 1000000LL;
  JournalGate gate(gateNs > 0 ? gateNs : 1);  // outlives the window and its receive thread
  SilentPresenter presenter;
  CVennorDlg dlg(presenter, FeedOnlySettings(address));
  if (!dlg.Create()) return 1;
  if (gateNs > 0) {
    gate.SetInner(CVennorDlgTestPeer::Journal(dlg));
    CVennorDlgTestPeer::Feed(dlg).SetRecorder(&gate);  // before Login starts the receive thread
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
    if (seq > last) {
      last = seq;
      seenAt[seq] = MonotonicNs();
    }
  };
  dlg.SendCommand(IDC_LOGIN_BUTTON);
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
  if (gateNs > 0) {
    Emit("latency_journal_on_p99_us", Percentile(on, 99) / 1000, "us");
    Emit("latency_journal_off_p99_us", Percentile(off, 99) / 1000, "us");
    Emit("journal_frames_passed", static_cast<double>(gate.Passed()), "frames");
  }
  Emit("latency_frames_seen", static_cast<double>(latencies.size()), "frames");
  Emit("latency_p50_us", Percentile(latencies, 50) / 1000, "us");
  Emit("latency_p99_us", Percentile(latencies, 99) / 1000, "us");
  return 0;
}

// A 10 ms precise timer on the UI thread; lateness = interval beyond 10 ms. (time, lateness)
struct TimerProbe {
  QTimer timer;
  long long lastNs = 0;
  std::vector<std::pair<long long, double>> samples;
  void Start() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const long long now = MonotonicNs();
      if (lastNs != 0) samples.emplace_back(now, std::max(0.0, static_cast<double>(now - lastNs) / 1e6 - 10.0));
      lastNs = now;
    });
    lastNs = 0;
    timer.start();
  }
  std::vector<double> Between(long long from, long long to) const {
    std::vector<double> v;
    for (const auto& [t, late] : samples)
      if (t >= from && t <= to) v.push_back(late);
    return v;
  }
};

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
  CVennorDlgTestPeer::Feed(dlg).SetConnector([fd = sp[0]](TcpSocket& s) { return s.Adopt(fd); });
  if (!CVennorDlgTestPeer::Feed(dlg).Connect()) return 1;

  std::thread writer([&] {
    for (int i = 0; i < count; ++i) {
      QString text = QStringLiteral("【公告%1】").arg(i, 5, 10, QLatin1Char('0'));
      while (text.size() < chars) text += QChar(static_cast<char16_t>(u'通' + (i + text.size()) % 64));
      const std::vector<std::uint8_t> frame = NoticeFrame(text.left(chars));
      std::size_t at = 0;
      while (at < frame.size()) {
        const ssize_t w = ::send(sp[1], frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
      }
    }
  });
  std::vector<double> perNotice;  // ns
  bool allNotices = true;
  RunUiWhile([&] {
    const long long start = MonotonicNs();
    for (int i = 0; i < count; ++i) {
      const long long t0 = MonotonicNs();
      CVennorDlgTestPeer::Feed(dlg).ReceiveFrame();
      perNotice.push_back(static_cast<double>(MonotonicNs() - t0));
      if (CVennorDlgTestPeer::Feed(dlg).LastOutcome().action != FrameAction::Notice) allNotices = false;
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
  if (mode == "floor") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kFeedPort);
    sa.sin_addr.s_addr = ::inet_addr(address.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
    std::vector<std::uint8_t> buf(64 * 1024);
    const long long t0 = MonotonicNs();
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
    while ((elapsed = MonotonicNs() - t0) < duration) {
      feed.ReceiveFrame();
      frameEvent.Set();
      const FrameOutcome& o = feed.LastOutcome();
      if (o.action == FrameAction::ListStored || o.action == FrameAction::ListIgnored)
        bytes += FrameHeader::kSize + static_cast<double>(o.count) * PickRecord::kSize;
      else if (o.action == FrameAction::Reconnected || o.action == FrameAction::Abandoned)
        break;
    }
  }
  Emit("throughput_" + mode + "_MBps", bytes / (static_cast<double>(elapsed) / 1e9) / 1e6, "MB/s");
  return 0;
}

}  // namespace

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
  auto dlg = std::make_unique<CVennorDlg>(presenter, settings);
  if (!dlg->Create()) return 1;
  RunUiFor(300);
  TimerProbe busy;
  busy.Start();
  dlg->SendCommand(IDC_LOGIN_BUTTON);
  RunUiFor(seconds * 1000);
  busy.timer.stop();
  double longest = 0;
  for (const auto& [t, late] : busy.samples) longest = std::max(longest, late + 10.0);
  Emit("hostile_ui_block_max_ms", longest, "ms");
  Emit("hostile_notice_chars", static_cast<double>(dlg->GetDlgItemText(IDC_NOTICE_EDIT).size()), "chars");
  const long long t0 = MonotonicNs();
  dlg->SendCommand(IDCANCEL);
  dlg.reset();
  Emit("hostile_close_ms", static_cast<double>(MonotonicNs() - t0) / 1e6, "ms");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) Emit("hostile_peak_rss_mib", std::atof(line.c_str() + 6) / 1024.0, "MiB");
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vennor-benchlive latency|flood|notice|throughput|hostile|strip [--key value]...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const auto args = ParseArgs(argc, argv);
  g_settingsFile = Arg(args, "--settings-file");
  if (mode == "throughput") {
    QCoreApplication app(argc, argv);
    return Throughput(args);
  }
  ProbeApp app(argc, argv);
  g_app = &app;
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  if (mode == "latency") return Latency(args);
  if (mode == "flood") return Flood(args);
  if (mode == "notice") return Notice(args);
  if (mode == "hostile") return Hostile(args);
  if (mode == "strip") return Strip(args);
  std::fprintf(stderr, "vennor-benchlive: unknown mode %s\n", mode.c_str());
  return 2;
}
