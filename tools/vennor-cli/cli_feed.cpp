// vennor-cli feed: runs the client's feed receiver and prints what it receives, one JSON
// object per line on standard output. Message boxes and diagnostics go to standard error.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <memory>
#include <thread>

#include "Commands.h"
#include "app/ControlMap.h"
#include "surface/RecordingWindow.h"
#include "FeedJson.h"
#include "feed/FeedReceiver.h"
#include "feed/RecordCode.h"
#include "ListJson.h"
#include "lists/ListSetup.h"
#include "lists/RenderLists.h"
#include "settings/Settings.h"
#include "platform/Sync.h"
#include "web/QuoteBook.h"

namespace {

constexpr const char* kUsage = "usage: vennor-cli feed [--address IPV4] [--frames N] [--seconds S] [--lists]\n";

// Message boxes become lines on standard error and return at once; the notice box is
// printed by the command itself, so nothing of it is kept.
class StderrWindow : public RecordingWindow {
 public:
  void SetNoticeText(const QString&) override {}
  void AppendNoticeText(const QString&) override {}
  void ScrollNoticeToBottom() override {}
  void MessageBox(const QString& text) override {
    const QByteArray utf8 = text.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
  }
};

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintConnected(const char* type, bool connected) {
  PrintLine(std::string("{\"type\":\"") + type + "\",\"connected\":" + (connected ? "true" : "false") + "}");
}

// The five lists set up like the window's, drawn by the window's own renderer after every
// received frame, with names from CodeNameMap.txt in the current directory (loaded once).
class ListView {
 public:
  explicit ListView(RecordingWindow& window) : m_window(window), m_renderer(WriteDiagnosticToStderr), m_book(SnapshotConfig{}) {
    m_book.LoadFile();
    for (FeedList which : kFeedLists) {
      SetUpList(m_window.List(which), which);
      WriteListCellsJsonLine(stdout, m_window.List(which), ControlIdOf(which));
    }
  }

  void Render(SlotSet& slotSet) {
    const unsigned drawn = m_renderer.RenderLists(
        slotSet, m_window.Lists(), m_window.Ui(), [this](const QString& code) { return m_book.LookupName(code); });
    for (FeedList which : kFeedLists)
      if (drawn & (1u << static_cast<int>(which))) WriteListCellsJsonLine(stdout, m_window.List(which), ControlIdOf(which));
  }

 private:
  RecordingWindow& m_window;
  ListRenderer m_renderer;
  QuoteBookStore m_book;
};

bool ParsePositive(const char* text, double& out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

int RunFeed(int argc, char** argv) {
  QString address;
  bool haveAddress = false;
  long frames = 0;
  double seconds = 0;
  bool lists = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--lists") {
      lists = true;
      continue;
    }
    if (a != "--address" && a != "--frames" && a != "--seconds") {
      std::fprintf(stderr, "vennor-cli feed: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vennor-cli feed: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    double d = 0;
    if (a == "--address") {
      address = QString::fromLocal8Bit(v);
      haveAddress = true;
    } else if (a == "--frames" && ParsePositive(v, d) && d == std::floor(d) && d < 1e15) {
      frames = static_cast<long>(d);
    } else if (a == "--seconds" && ParsePositive(v, d) && d < 1e9) {
      seconds = d;
    } else {
      std::fprintf(stderr, "vennor-cli feed: bad value for %s: %s\n%s", a.c_str(), v, kUsage);
      return 2;
    }
  }
  const Settings settings = Settings::Load();
  if (!haveAddress) address = settings.Value(QString::fromLatin1(kFeedServerAddress));

  StderrWindow dialog;
  FeedReceiver receiver(dialog, address, SystemSocketStartup::Instance(), FeedReceiver::FileSink(stderr));
  // Every failed attempt prints its message; a failed connect or a connection that ended
  // young is retried after about a second.
  FeedLinkOptions link = FeedLinkOptions::FromSettings(settings);
  link.firstRetryPause = link.longestRetryPause = std::chrono::seconds(1);
  receiver.SetLinkOptions(link);
  receiver.SetEveryFailureShown(true);
  // Each notice is printed as it comes; nothing shows the whole text, so none is kept.
  receiver.SetNoticeTextLimit(0);
  QString notice;
  receiver.SetNoticeObserver([&notice](const QString& text) { notice = text; });

  std::stop_source stop;
  std::jthread timer;
  if (seconds > 0) {
    timer = std::jthread([&receiver, &stop, seconds](std::stop_token own) {
      const auto duration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
      if (InterruptibleSleep(duration, own)) {
        stop.request_stop();
        receiver.Stop();  // ends a blocked receive or connect
      }
    });
  }
  SetStopHook([&receiver, &stop] {
    stop.request_stop();
    receiver.Stop();  // ends a blocked receive, connect or pause
  });
  RecordCodeDecoder codes;
  std::unique_ptr<ListView> view;
  if (lists) view = std::make_unique<ListView>(dialog);
  const bool connected = receiver.Connect();
  if (!stop.stop_requested()) PrintConnected("connect", connected);

  long lines = 0;
  while (!stop.stop_requested() && (frames == 0 || lines < frames)) {
    receiver.ReceiveFrame();
    const FrameOutcome& outcome = receiver.LastOutcome();
    if (outcome.action == FrameAction::Stopped || stop.stop_requested()) break;
    switch (outcome.action) {
      case FrameAction::ListStored: {
        ListSlot copy;
        {
          SlotSet& set = receiver.Slots();
          MutexLock lock(set.mutex);
          ListSlot& slot = set.items[static_cast<std::size_t>(outcome.listId - kFirstListId)];
          copy = slot;
          if (!view) slot.pending = 0;  // with --lists the renderer takes it
        }
        PrintLine(ListFrameLine(copy.listId, copy.count, copy.records.data(), codes));
        ++lines;
        break;
      }
      case FrameAction::Notice: {
        PrintLine(NoticeLine(notice));
        ++lines;
        break;
      }
      case FrameAction::Reconnected:
        PrintConnected("reconnect", outcome.connected);
        break;
      default:
        break;
    }
    if (view) view->Render(receiver.Slots());
  }

  SetStopHook({});
  timer.request_stop();
  if (timer.joinable()) timer.join();
  receiver.CloseConnection();
  return 0;
}
