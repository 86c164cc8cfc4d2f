// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli feed: runs the client's session (the feed receiver, and with --lists the
// renderer into five lists like the window's) and prints what it receives, one JSON object
// per line on standard output. Message boxes and diagnostics go to standard error.
#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "Commands.h"
#include "FeedJson.h"
#include "ListJson.h"
#include "app/ControlMap.h"
#include "feed/RecordCode.h"
#include "lists/ListSetup.h"
#include "lists/RenderLists.h"
#include "platform/ProgramOptions.h"
#include "surface/RecordingWindow.h"
#include "platform/Sync.h"
#include "session/Session.h"
#include "settings/Settings.h"

namespace {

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

// Standard output, written by the receive and the render workers: one whole line at a time.
class Output {
 public:
  void Line(const std::string& line) { PrintLine(line); }
  void Connected(const char* type, bool connected) {
    Line(std::string("{\"type\":\"") + type + "\",\"connected\":" + (connected ? "true" : "false") + "}");
  }
  void Cells(ListCtrlModel& list, FeedList which) {
    const QByteArray line = ListCellsJson(list, ControlIdOf(which));
    PrintLine(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  }
};

}  // namespace

int RunFeed(int argc, char** argv) {
  ProgramOptions p(QStringLiteral("vennor-cli feed"), QStringLiteral("[--address IPV4] [--frames N] [--seconds S] [--lists]"),
                   QStringLiteral("Runs the client's feed receiver and prints what it receives, one JSON object per\n"
                                  "line; message boxes and diagnostics go to standard error."));
  p.AddValue(QStringLiteral("address"), QStringLiteral("IPV4"),
             QStringLiteral("the feed server (default: FeedServerAddress of the settings)"));
  p.AddValue(QStringLiteral("frames"), QStringLiteral("N"), QStringLiteral("end after N frames"));
  p.AddValue(QStringLiteral("seconds"), QStringLiteral("S"), QStringLiteral("end after S seconds"));
  p.AddFlag({QStringLiteral("lists")}, QStringLiteral("add the five lists as the window draws them"));
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  const bool haveAddress = p.IsSet(QStringLiteral("address"));
  QString address = p.Text(QStringLiteral("address"));
  const bool lists = p.IsSet(QStringLiteral("lists"));
  long frames = 0;
  double seconds = 0;
  const double tiny = std::nextafter(0.0, 1.0);
  if (p.IsSet(QStringLiteral("frames"))) {
    double d = 0;
    if (!p.Number(QStringLiteral("frames"), tiny, std::nextafter(1e15, 0.0), d)) return 2;
    if (d != std::floor(d)) return p.BadValue(QStringLiteral("frames"), p.Text(QStringLiteral("frames")));
    frames = static_cast<long>(d);
  }
  if (p.IsSet(QStringLiteral("seconds")) && !p.Number(QStringLiteral("seconds"), tiny, std::nextafter(1e9, 0.0), seconds))
    return 2;
  Settings settings = Settings::Load();
  if (haveAddress) settings.Set(QString::fromLatin1(kFeedServerAddress), address);
  // The window's journal is the window's: the command records nothing.
  settings.Set(QString::fromLatin1(kJournal), QStringLiteral("0"));

  Output out;
  std::stop_source stop;  // --seconds ran out or a stop signal came
  // A stop signal ends the command as --seconds does: the wait ends and the stop step runs.
  // Set before the first line, so that no signal ends the program in the middle of one.
  SetStopHook([&stop] { stop.request_stop(); });
  long lines = 0;         // receive worker only
  RecordCodeDecoder codes;
  QString notice;
  FeedReceiver* receiver = nullptr;  // the session's, set before it starts

  StderrWindow dialog;
  SessionOptions options;
  options.fetchCodeNames = false;
  options.renderLists = lists;
  options.renderInStep = true;  // one render line per frame, after the frame's line
  options.overview = false;
  options.checkSettings = false;
  options.diagnostics = WriteDiagnosticToStderr;
  options.afterFirstConnect = [&](bool connected) {
    if (!stop.stop_requested()) out.Connected("connect", connected);
  };
  options.afterFrame = [&](const FrameOutcome& outcome) {
    if (stop.stop_requested() || outcome.action == FrameAction::Stopped) return false;
    switch (outcome.action) {
      case FrameAction::ListStored: {
        ListSlot copy;
        {
          SlotSet& set = receiver->Slots();
          MutexLock lock(set.mutex);
          copy = set.items[static_cast<std::size_t>(outcome.listId - kFirstListId)];
        }
        out.Line(ListFrameLine(copy.listId, copy.count, copy.records.data(), codes));
        ++lines;
        break;
      }
      case FrameAction::Notice:
        out.Line(NoticeLine(notice));
        ++lines;
        break;
      case FrameAction::Reconnected:
        out.Connected("reconnect", outcome.connected);
        break;
      default:
        break;
    }
    return frames == 0 || lines < frames;
  };
  options.afterRender = [&](unsigned drawn) {
    for (FeedList which : kFeedLists)
      if (drawn & (1u << static_cast<int>(which))) out.Cells(dialog.List(which), which);
  };

  const SessionSurface surface{dialog, dialog.Ui(), {dialog.Lists()[0], dialog.Lists()[1], dialog.Lists()[2], dialog.Lists()[3], dialog.Lists()[4]}};
  Session session(settings, surface, SystemSocketStartup::Instance(), nullptr, SystemSessionClock::Instance(), options);
  receiver = &session.Feed();
  // Every failed attempt prints its message, and the next follows about a second later.
  FeedLinkOptions link = FeedLinkOptions::FromSettings(settings);
  link.firstRetryPause = link.longestRetryPause = std::chrono::seconds{1};
  receiver->SetLinkOptions(link);
  receiver->SetEveryFailureShown(true);
  // Each notice is printed as it comes; nothing shows the whole text, so none is kept.
  receiver->SetNoticeTextLimit(0);
  receiver->SetNoticeObserver([&notice](const QString& text) { notice = text; });
  if (lists) {
    // The five lists set up like the window's, with names from CodeNameMap.txt in the
    // current directory (loaded once).
    session.Book().LoadFile();
    for (FeedList which : kFeedLists) {
      SetUpList(dialog.List(which), which);
      out.Cells(dialog.List(which), which);
    }
  }

  std::jthread timer;
  if (seconds > 0) {
    timer = std::jthread([&stop, seconds](std::stop_token own) {
      const auto duration = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
      if (SystemClock().Sleep(duration, own)) stop.request_stop();
    });
  }
  session.Start();
  session.WaitForWorkersToEnd(stop.get_token());
  session.Stop();
  SetStopHook({});
  return 0;
}
