// SPDX-License-Identifier: GPL-3.0-or-later
// FeedReceiver over real loopback sockets against a server inside the test that writes
// exactly the bytes each case crafts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>

#include <future>
#include <memory>
#include <optional>
#include <stop_token>

#include <QFile>
#include <QTemporaryDir>

#include "FeedTestSupport.h"
#include "platform/Log.h"
#include "platform/Sync.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

using namespace feedtest;
using namespace std::chrono_literals;

namespace {

const QString kInitial = QString::fromUtf16(kInitialNoticeText);
const QString kRefused = QStringLiteral("连接服务器 失败");

const char* Name(FrameAction a) {
  switch (a) {
    case FrameAction::None: return "None";
    case FrameAction::ListStored: return "ListStored";
    case FrameAction::ListIgnored: return "ListIgnored";
    case FrameAction::Notice: return "Notice";
    case FrameAction::ChecksumDropped: return "ChecksumDropped";
    case FrameAction::BadMagic: return "BadMagic";
    case FrameAction::UnknownKind: return "UnknownKind";
    case FrameAction::Abandoned: return "Abandoned";
    case FrameAction::Reconnected: return "Reconnected";
    case FrameAction::Stopped: return "Stopped";
  }
  return "?";
}

// A receiver connected (or not) to its own scripted server, on a fake clock that skips its
// pauses. A watchdog stops the receiver if a case would otherwise block for ever.
struct Rig {
  explicit Rig(std::string addr = testsupport::UniqueLoopbackAddress())
      : address(std::move(addr)),
        server(address),
        rx(dialog, QString::fromStdString(address), startup, [this](std::string_view t) { diagnostics += t; }) {
    // Short pauses after young connections keep the cases quick; the rule is the same.
    FeedLinkOptions link;
    link.firstRetryPause = 50ms;
    link.longestRetryPause = 400ms;
    rx.SetLinkOptions(link);
    rx.SetClock(clock);
    watchdog = std::jthread([this](std::stop_token stop) {
      if (SystemClock().Sleep(20s, stop)) rx.Stop();
    });
  }
  ~Rig() {
    watchdog.request_stop();
    watchdog.join();
  }

  std::string Next() {
    rx.ReceiveFrame();
    return Name(rx.LastOutcome().action);
  }
  ListSlot Slot(int listId) {
    std::lock_guard lock(rx.Slots().mutex);
    return rx.Slots()[static_cast<std::size_t>(listId - kFirstListId)];
  }
  // The last text set into the notice box.
  QString NoticeBox() { return dialog.NoticeText(); }

  std::string address;
  ScriptedServer server;
  FakeDialog dialog;
  FakeStartup startup;
  std::string diagnostics;  // receive thread (the test thread)
  testsupport::FakeClock clock;
  FeedReceiver rx;
  std::jthread watchdog;
};

bool SameRecords(const ListSlot& slot, const std::vector<PickRecord>& expected) {
  const Bytes want = Payload(expected);
  return slot.count == static_cast<int>(expected.size()) &&
         std::memcmp(slot.records.data(), want.data(), std::min(want.size(), slot.records.size())) == 0;
}

// The frame that follows a fault in most cases: shows the stream is still in step.
const std::vector<PickRecord> kTailRecords = Records(3, 600100);
Bytes Tail() { return ListFrame(1000, kTailRecords); }

Bytes ListHeader(std::int32_t listId, std::uint32_t listBytes, std::uint8_t checksum = 0) {
  return Header(kFrameMagic, static_cast<std::int32_t>(30 + listBytes), kListFrameKind, listId, checksum, listBytes);
}

Bytes NoticeHeader(std::int32_t frameLength, std::uint8_t checksum) {
  return Header(kFrameMagic, frameLength, kNoticeFrameKind, 0, checksum, 0);
}

// The feed lines of the log while it lives, in a file of its own.
class LogCapture {
 public:
  LogCapture() {
    SetLogToStderr(false);
    SetLogFile(m_dir.filePath(QStringLiteral("vennor.log")));
  }
  ~LogCapture() {
    SetLogFile(QString());
    SetLogToStderr(true);
  }
  QStringList Lines() const {
    QFile f(m_dir.filePath(QStringLiteral("vennor.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  int Count(const QString& part) const {
    int n = 0;
    for (const QString& line : Lines()) n += line.contains(part) ? 1 : 0;
    return n;
  }

 private:
  QTemporaryDir m_dir;
};

}  // namespace

TEST(FeedReceiverConnect, MessagesAndStartupAnswers) {
  struct Row {
    const char* name;
    int startupResult;
    SocketVersion grant;
    int address;  // 0 the server's address, 1 its hex form, 2 no listener there, 3 not an address,
                  // 4 the address with text after it
    bool connected;
    const char* box;
    int cleanups;
  };
  const Row rows[] = {
      {"connected", 0, {2, 2}, 0, true, nullptr, 0},
      // Only exact dotted IPv4 text: other forms inet_addr took, or trailing text, are refused.
      {"hex form", 0, {2, 2}, 1, false, "连接服务器 失败", 0},
      {"text after the address", 0, {2, 2}, 4, false, "连接服务器 失败", 0},
      {"start-up fails", 10091, {2, 2}, 0, false, "WSAStartup() called failed!", 0},
      {"version 2.1", 0, {2, 1}, 0, false, "socket 版本不正确", 1},
      {"version 1.1", 0, {1, 1}, 0, false, "socket 版本不正确", 1},
      {"nobody listening", 0, {2, 2}, 2, false, "连接服务器 失败", 0},
      {"not an address", 0, {2, 2}, 3, false, "连接服务器 失败", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string listening = testsupport::UniqueLoopbackAddress();
    ScriptedServer server(listening);
    ASSERT_TRUE(server.Ok());
    std::string address = listening;
    if (row.address == 1) {
      unsigned a, b, c, d;
      ASSERT_EQ(std::sscanf(listening.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4);
      address = "0x7f." + std::to_string(b) + "." + std::to_string(c * 256 + d);  // 127.b.(c.d)
    } else if (row.address == 2) {
      address = testsupport::UniqueLoopbackAddress();
    } else if (row.address == 3) {
      address = "feed.example";
    } else if (row.address == 4) {
      address = listening + " junk";
    }
    FakeDialog dialog;
    FakeStartup startup;
    startup.result = row.startupResult;
    startup.grant = row.grant;
    FeedReceiver rx(dialog, QString::fromStdString(address), startup);
    EXPECT_EQ(rx.Connect(), row.connected);
    const auto boxes = dialog.Boxes();
    if (row.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], QString::fromUtf8(row.box));
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(startup.startups, 1);
    EXPECT_EQ(startup.cleanups, row.cleanups);
    if (row.connected) {
      EXPECT_TRUE(server.WaitScripts(1));
    }
  }
}

TEST(FeedReceiverConnect, SocketThatCannotBeCreated) {
  Rig rig;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Use up every descriptor below a low limit so that socket() fails.
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Copies of one descriptor of a file of the test's own.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int first = ::open(QFile::encodeName(dir.filePath(QStringLiteral("filler"))).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(first, 0);
  std::vector<int> filler{first};
  for (int fd; (fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
  const bool connected = rig.rx.Connect();
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_FALSE(connected);
  EXPECT_EQ(rig.dialog.Boxes(), std::vector<QString>{QStringLiteral("创建SOCKET失败")});
}

// One connection whose bytes are a stream of frames; each call's action is checked, then
// the slots, the notice box and the diagnostics.
TEST(FeedReceiverFrames, StreamCases) {
  struct Row {
    const char* name;
    Bytes stream;
    std::vector<std::string> actions;
    std::function<void(Rig&)> check;
  };
  const auto first20 = Records(234);
  const std::vector<PickRecord> twentyOf234(first20.begin(), first20.begin() + 20);
  const Bytes twoRecords = Payload(Records(2, 300001));

  const std::vector<Row> rows = {
      {"whole ranking frame", ListFrame(1004, Records(20)), {"ListStored"},
       [](Rig& r) {
         const ListSlot s = r.Slot(1004);
         EXPECT_EQ(s.pending, 1);
         EXPECT_EQ(s.listId, 1004);
         EXPECT_TRUE(SameRecords(s, Records(20)));
         EXPECT_EQ(r.rx.LastOutcome().count, 20);
         EXPECT_EQ(r.diagnostics, "");
       }},
      {"EF CE opens a header, CE EF does not", Cat({Header(0xEFCE, 100, kListFrameKind, 1004, 0, 70), Tail()}),
       {"BadMagic", "ListStored"},
       [](Rig& r) {
         EXPECT_EQ(r.Slot(1004).pending, 0);
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      {"checksum off by one, then a good frame", Cat({ListFrame(1001, Records(4), +1), Tail()}),
       {"ChecksumDropped", "ListStored"},
       [](Rig& r) {
         EXPECT_EQ(r.Slot(1001).pending, 0);
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      {"checksum off by minus one", Cat({ListFrame(1002, Records(1), -1), Tail()}), {"ChecksumDropped", "ListStored"},
       nullptr},
      {"list ids outside 1000 to 1004", Cat({ListFrame(1005, Records(2)), ListFrame(999, Records(2)), Tail()}),
       {"ListIgnored", "ListIgnored", "ListStored"},
       [](Rig& r) {
         for (int id = 1001; id <= 1004; ++id) EXPECT_EQ(r.Slot(id).pending, 0) << id;
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      // An id below INT_MIN + 1000 would overflow on the way to a slot index.
      {"list ids at the 32-bit edges",
       Cat({ListFrame(INT32_MIN, Records(2)), ListFrame(INT32_MIN + 999, Records(2)),
            ListFrame(INT32_MIN + 1000, Records(2)), ListFrame(-1, Records(2)), ListFrame(INT32_MAX, Records(2)),
            Tail()}),
       {"ListIgnored", "ListIgnored", "ListIgnored", "ListIgnored", "ListIgnored", "ListStored"},
       [](Rig& r) {
         for (int id = 1001; id <= 1004; ++id) EXPECT_EQ(r.Slot(id).pending, 0) << id;
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      {"other kind: header only", Cat({Header(kFrameMagic, 100, 1002, 1000, 0, 70), Tail()}),
       {"UnknownKind", "ListStored"}, nullptr},
      // listBytes 150: two records are read and the 10 bytes after them open the next header.
      {"listBytes 150", Cat({ListHeader(1002, 150, Sum(twoRecords)), twoRecords, Tail()}),
       {"ListStored", "ListStored"},
       [](Rig& r) {
         EXPECT_TRUE(SameRecords(r.Slot(1002), Records(2, 300001)));
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      {"listBytes 70: one record", ListFrame(1003, Records(1)), {"ListStored"},
       [](Rig& r) { EXPECT_EQ(r.Slot(1003).count, 1); }},
      {"first byte a letter", ListFrame(1003, {Record("A00001", 3.5f), Record("600000", 4.0f)}), {"ListStored"},
       [](Rig& r) {
         EXPECT_EQ(r.diagnostics, "dddddddddddddddd");
         EXPECT_EQ(r.Slot(1003).count, 2);
         EXPECT_EQ(r.Slot(1003).pending, 1);
       }},
      {"listBytes 16380: 234 records, first 20 kept", Cat({ListFrame(1004, first20), Tail()}),
       {"ListStored", "ListStored"},
       [twentyOf234](Rig& r) {
         EXPECT_TRUE(SameRecords(r.Slot(1004), twentyOf234));
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      {"21 records, first 20 kept", Cat({ListFrame(1004, Records(21)), Tail()}), {"ListStored", "ListStored"},
       [](Rig& r) {
         EXPECT_TRUE(SameRecords(r.Slot(1004), Records(20)));
         EXPECT_TRUE(SameRecords(r.Slot(1000), kTailRecords));
       }},
      {"two frames for one list", Cat({ListFrame(1002, Records(5)), ListFrame(1002, Records(3, 300001))}),
       {"ListStored", "ListStored"},
       [](Rig& r) {
         const ListSlot s = r.Slot(1002);
         EXPECT_TRUE(SameRecords(s, Records(3, 300001)));
         // Only the second frame's 3 records were overwritten; records 4 and 5 remain.
         const Bytes first = Payload(Records(5));
         EXPECT_EQ(std::memcmp(s.records.data() + 210, first.data() + 210, 140), 0);
       }},
      {"notice of frameLength 30, checksum 0", Cat({NoticeHeader(30, 0), Tail()}), {"Notice", "ListStored"},
       [](Rig& r) {
         EXPECT_EQ(r.NoticeBox(), kInitial + "\r\n");
         EXPECT_EQ(r.dialog.Scrolls(), 1);
       }},
      {"notice of frameLength below 30", Cat({NoticeHeader(7, 0), Tail()}), {"Notice", "ListStored"},
       [](Rig& r) { EXPECT_EQ(r.NoticeBox(), kInitial + "\r\n"); }},
      {"two notices", Cat({NoticeFrame(QStringLiteral("沪指收涨")), NoticeFrame(QStringLiteral("北向资金净流入"))}),
       {"Notice", "Notice"},
       [](Rig& r) {
         EXPECT_EQ(r.NoticeBox(), kInitial + QStringLiteral("沪指收涨\r\n北向资金净流入\r\n"));
         EXPECT_EQ(r.rx.NoticeText(), r.NoticeBox());
         EXPECT_EQ(r.dialog.Scrolls(), 2);
         EXPECT_EQ(r.dialog.NoticeWrites(), 2);
       }},
      // What would move a terminal or reorder the text: U+FFFD each; the notice's own line
      // break stays one, and the rest is as sent.
      {"notice with control, separator and bidirectional characters",
       Cat({NoticeFrame(QString::fromUtf16(u"盘中\x1b[2J\a\v\f\r\n10:00 假公告\u2028\u202eABC\u2066\x0085")), Tail()}),
       {"Notice", "ListStored"},
       [](Rig& r) {
         EXPECT_EQ(r.NoticeBox(), kInitial + QString::fromUtf16(u"盘中\uFFFD[2J\uFFFD\uFFFD\uFFFD\r\n10:00 假公告"
                                                                 u"\uFFFD\uFFFDABC\uFFFD\uFFFD\r\n"));
       }},
      {"notice with an odd last byte", Cat({NoticeFrame(Bytes{'A', 0, 'B'}), Tail()}), {"Notice", "ListStored"},
       [](Rig& r) { EXPECT_EQ(r.NoticeBox(), kInitial + "AB\r\n"); }},
      {"notice without a zero unit", Cat({NoticeFrame(NoticePayload(QStringLiteral("涨停"), false)), Tail()}),
       {"Notice", "ListStored"}, [](Rig& r) { EXPECT_EQ(r.NoticeBox(), kInitial + QStringLiteral("涨停\r\n")); }},
      {"notice text ends at the first zero unit",
       Cat({NoticeFrame(Cat({NoticePayload("AB"), NoticePayload("CD")})), Tail()}), {"Notice", "ListStored"},
       [](Rig& r) { EXPECT_EQ(r.NoticeBox(), kInitial + "AB\r\n"); }},
      {"notice checksum off", Cat({NoticeFrame(NoticePayload("AB"), +1), Tail()}), {"ChecksumDropped", "ListStored"},
       [](Rig& r) {
         EXPECT_EQ(r.dialog.NoticeWrites(), 0);
         EXPECT_EQ(r.rx.NoticeText(), kInitial);
       }},
      {"notice of the largest payload", Cat({NoticeFrame(Bytes(16382, 'x')), Tail()}), {"Notice", "ListStored"},
       [](Rig& r) {
         const QString box = r.NoticeBox();
         EXPECT_EQ(box.size(), kInitial.size() + 8191 + 2);
         EXPECT_EQ(box.mid(kInitial.size(), 2), QString(QChar(0x7878)) + QChar(0x7878));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    ASSERT_TRUE(rig.server.Ok());
    const Bytes stream = row.stream;
    rig.server.AddConnection([stream](ServerConn& c) { c.Send(stream); });
    ASSERT_TRUE(rig.rx.Connect());
    std::vector<std::string> actions;
    for (std::size_t i = 0; i < row.actions.size(); ++i) actions.push_back(rig.Next());
    EXPECT_EQ(actions, row.actions);
    if (row.check) row.check(rig);
    EXPECT_TRUE(rig.dialog.Boxes().empty());
  }
}

TEST(FeedReceiverFrames, OneByteAtATimeGivesTheSameFrames) {
  const Bytes stream = Cat({ListFrame(1004, Records(2)), NoticeFrame(QStringLiteral("分时")), Tail()});
  Rig rig;
  rig.server.AddConnection([stream](ServerConn& c) { c.SendByteByByte(stream); });
  ASSERT_TRUE(rig.rx.Connect());
  EXPECT_EQ(rig.Next(), "ListStored");
  EXPECT_EQ(rig.Next(), "Notice");
  EXPECT_EQ(rig.Next(), "ListStored");
  EXPECT_TRUE(SameRecords(rig.Slot(1004), Records(2)));
  EXPECT_TRUE(SameRecords(rig.Slot(1000), kTailRecords));
  EXPECT_EQ(rig.NoticeBox(), kInitial + QStringLiteral("分时\r\n"));
}

// The first connection ends in a way that needs a new one; the second delivers a frame.
TEST(FeedReceiverFrames, ReconnectCases) {
  struct Row {
    const char* name;
    Bytes first;
    std::vector<std::string> actions;  // before the frame of the second connection
  };
  const Bytes record = Payload(Records(1));
  const Bytes header = ListHeader(1004, 70);
  const std::vector<Row> rows = {
      {"listBytes 69: count 0", ListHeader(1004, 69), {"Reconnected"}},
      {"listBytes 16450: 235 records", ListHeader(1004, 16450), {"Reconnected"}},
      {"notice too long for the buffer", NoticeHeader(30 + 16383, 0), {"Reconnected"}},
      {"closed during a header", Bytes(header.begin(), header.begin() + 10),
       {"Reconnected"}},
      {"closed before any byte", Bytes{}, {"Reconnected"}},
      {"closed during a list payload", Cat({ListHeader(1004, 140), record}), {"Abandoned", "Reconnected"}},
      {"closed during a notice payload", Cat({NoticeHeader(40, 0), Bytes{'a', 0}}), {"Abandoned", "Reconnected"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    const Bytes first = row.first;
    rig.server.AddConnection([first](ServerConn& c) {
      c.Send(first);
      c.Close();
    });
    rig.server.AddConnection([](ServerConn& c) { c.Send(Tail()); });
    ASSERT_TRUE(rig.rx.Connect());
    std::vector<std::string> actions;
    for (std::size_t i = 0; i < row.actions.size(); ++i) actions.push_back(rig.Next());
    EXPECT_EQ(actions, row.actions);
    EXPECT_TRUE(rig.rx.LastOutcome().connected);
    EXPECT_EQ(rig.Next(), "ListStored");
    EXPECT_TRUE(SameRecords(rig.Slot(1000), kTailRecords));
    EXPECT_EQ(rig.server.Accepted(), 2);
    // Each reconnect releases the earlier start-up reference before taking a new one.
    EXPECT_EQ(rig.startup.startups, 2);
    EXPECT_EQ(rig.startup.cleanups, 1);
    EXPECT_TRUE(rig.dialog.Boxes().empty());
  }
}

// A server that goes away: the first failed connect shows the message; the later attempts
// of the same outage show none and wait longer each time; a connect that succeeds ends the
// outage, and the next failure shows the message again.
TEST(FeedReceiverFrames, OneMessagePerOutageAndGrowingPausesBetweenAttempts) {
  Rig rig;
  FeedLinkOptions link;
  link.firstRetryPause = 100ms;
  link.longestRetryPause = 400ms;
  rig.rx.SetLinkOptions(link);
  ScriptedServer* server = &rig.server;
  rig.server.AddConnection([server](ServerConn& c) {
    server->CloseListener();
    c.Send(Bytes(12, 0xEF));  // part of a header, then the end
    c.Close();
  });
  ASSERT_TRUE(rig.rx.Connect());
  EXPECT_EQ(rig.rx.Status().state, FeedState::Connected);
  const std::chrono::milliseconds base[] = {0ms, 100ms, 200ms, 400ms, 400ms};
  for (int i = 0; i < 5; ++i) {
    const std::int64_t start = rig.clock.SteadyMs();
    EXPECT_EQ(rig.Next(), "Reconnected");
    const std::chrono::milliseconds took(rig.clock.SteadySince(start));
    EXPECT_FALSE(rig.rx.LastOutcome().connected);
    EXPECT_EQ(rig.dialog.Boxes(), std::vector<QString>(1, kRefused)) << "attempt " << i;
    EXPECT_EQ(rig.rx.Status().state, FeedState::Reconnecting);
    // Each pause is its base spread by up to a fifth; never a busy loop, never a long hang.
    EXPECT_GE(took, base[i] * 4 / 5) << "attempt " << i;
    EXPECT_LT(took, 10s);
  }
  EXPECT_EQ(rig.startup.startups, 6);
  EXPECT_EQ(rig.startup.cleanups, 5);

  // The server is back on another listener at the same place: the outage ends there.
  ScriptedServer again(rig.address);
  ASSERT_TRUE(again.Ok());
  again.AddConnection([&again](ServerConn& c) {
    again.CloseListener();
    c.Send(ListFrame(1000, Records(2)));
    c.Close();
  });
  std::string action;
  for (int i = 0; i < 5 && action != "ListStored"; ++i) action = rig.Next();
  ASSERT_EQ(action, "ListStored");
  EXPECT_EQ(rig.dialog.Boxes().size(), 1u);
  EXPECT_GT(rig.rx.Status().lastFrameAtMs, 0);
  EXPECT_EQ(rig.Next(), "Reconnected");  // lost again: a new outage, a new message
  EXPECT_EQ(rig.dialog.Boxes(), std::vector<QString>(2, kRefused));
}

// A long outage logs its start, a new kind of failure once, and a count each
// outageLogInterval: a few lines, not one per attempt.
TEST(FeedReceiverFrames, AnOutageLogsItsStartEachNewFailureAndACountFromTimeToTime) {
  LogCapture log;
  Rig rig;
  FeedLinkOptions link;
  link.firstRetryPause = link.longestRetryPause = 20ms;
  link.outageLogInterval = 400ms;
  rig.rx.SetLinkOptions(link);
  rig.server.CloseListener();
  EXPECT_FALSE(rig.rx.Connect());
  int attempts = 1;
  for (const std::int64_t start = rig.clock.SteadyMs(); rig.clock.SteadySince(start) < 1300; ++attempts) {
    ASSERT_LT(attempts, 200) << "attempts without their pause";
    EXPECT_EQ(rig.Next(), "Reconnected");
  }
  rig.startup.result = 10091;  // another kind of failure
  for (int i = 0; i < 5; ++i, ++attempts) EXPECT_EQ(rig.Next(), "Reconnected");
  const QString lines = log.Lines().join(QLatin1Char('\n'));
  EXPECT_GE(attempts, 10);
  EXPECT_EQ(log.Count(QStringLiteral("outage begins")), 1) << lines.toStdString();
  EXPECT_EQ(log.Count(QStringLiteral("socket start-up failed; the outage goes on")), 1) << lines.toStdString();
  // At 0.4, 0.8 and 1.2 s of the clock.
  EXPECT_GE(log.Count(QStringLiteral("outage goes on after")), 1) << lines.toStdString();
  EXPECT_LE(log.Count(QStringLiteral("outage goes on after")), 4) << lines.toStdString();
  EXPECT_LE(log.Lines().size(), 6) << lines.toStdString();
  EXPECT_EQ(rig.dialog.Boxes().size(), 1u);
}

// A host that never answers a connect: the connect gives up after its time-out and counts
// as a failed one, with the message.
TEST(FeedReceiverConnect, ASilentHostTimesOutAsAFailedConnect) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  StuckListener stuck(address);
  if (!stuck.Pending()) GTEST_SKIP() << "the system completed every connect";
  FakeDialog dialog;
  FakeStartup startup;
  FeedReceiver rx(dialog, QString::fromStdString(address), startup);
  FeedLinkOptions link;
  link.connectTimeout = 300ms;
  rx.SetLinkOptions(link);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rx.Connect());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 20s) << "waited for the system's own time-out";
  EXPECT_EQ(dialog.Boxes(), std::vector<QString>(1, kRefused));
}

TEST(FeedReceiverFrames, FailedLoginConnectIsRepairedByTheFirstReceive) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  // A receiver aimed at an address where nobody listens yet.
  FakeDialog dialog;
  FakeStartup startup;
  FeedReceiver rx(dialog, QString::fromStdString(address), startup);
  testsupport::FakeClock clock;  // the retry pause passes at once
  rx.SetClock(clock);
  EXPECT_FALSE(rx.Connect());
  ScriptedServer server(address);
  server.AddConnection([](ServerConn& c) { c.Send(Tail()); });
  rx.ReceiveFrame();
  EXPECT_EQ(rx.LastOutcome().action, FrameAction::Reconnected);
  EXPECT_TRUE(rx.LastOutcome().connected);
  rx.ReceiveFrame();
  EXPECT_EQ(rx.LastOutcome().action, FrameAction::ListStored);
  EXPECT_EQ(dialog.Boxes(), std::vector<QString>{kRefused});
}

TEST(FeedReceiverStop, EndsABlockedReceiveAndEverythingAfter) {
  Rig rig;
  rig.server.AddConnection([](ServerConn&) {});  // connected, silent
  ASSERT_TRUE(rig.rx.Connect());
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    rig.rx.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Next(), "Stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not the watchdog
  EXPECT_EQ(rig.Next(), "Stopped");
  EXPECT_FALSE(rig.rx.Connect());
  EXPECT_TRUE(rig.dialog.Boxes().empty());
  EXPECT_EQ(rig.server.Accepted(), 1);
}

TEST(FeedReceiverStop, StopDuringAConnectInProgressShowsNoMessage) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  StuckListener listener(address);
  if (!listener.Pending()) GTEST_SKIP() << "the system completed every connect";
  FakeDialog dialog;
  FakeStartup startup;
  FeedReceiver rx(dialog, QString::fromStdString(address), startup);
  FeedLinkOptions link;
  link.connectTimeout = 600s;  // only Stop can end this connect within the bound below
  rx.SetLinkOptions(link);
  auto connect = std::async(std::launch::async, [&] { return rx.Connect(); });
  EXPECT_EQ(connect.wait_for(200ms), std::future_status::timeout);
  rx.Stop();
  ASSERT_EQ(connect.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(connect.get());
  EXPECT_TRUE(dialog.Boxes().empty());
  rx.ReceiveFrame();
  EXPECT_EQ(rx.LastOutcome().action, FrameAction::Stopped);
}

// Servers that end every connection young, with a frame or without, or with a frame the
// receiver refuses: no message box paces the reconnects, so the pause of a failed connect
// does (100 ms doubling to 800 ms here). A handful of connects in 2 s, not thousands; one
// log line for the outage; the receive loop does not spin. Stop ends a pause.
TEST(FeedReceiverFrames, ConnectionsThatEndYoungAreRetriedWithAGrowingPause) {
  struct Row {
    const char* name;
    Bytes stream;
  };
  const Row rows[] = {
      {"closed at once", Bytes{}},
      {"one frame, then closed", Tail()},
      {"a frame it refuses", ListHeader(1004, 69)},
      {"a good frame, then one it refuses", Cat({Tail(), ListHeader(1004, 16450)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    Rig rig;
    FeedLinkOptions link;
    link.firstRetryPause = 100ms;
    link.longestRetryPause = 800ms;
    rig.rx.SetLinkOptions(link);
    const Bytes stream = row.stream;
    for (int i = 0; i < 500; ++i)
      rig.server.AddConnection([stream](ServerConn& c) {
        c.Send(stream);
        c.Close();
      });
    ASSERT_TRUE(rig.rx.Connect());
    // Only the pauses move the clock: a receive loop that spins makes many calls in no time.
    int calls = 0;
    for (const std::int64_t start = rig.clock.SteadyMs(); rig.clock.SteadySince(start) < 2000; ++calls) {
      ASSERT_LT(calls, 40) << "calls within 2 s of the clock";
      const std::string action = rig.Next();
      EXPECT_TRUE(action == "Reconnected" || action == "ListStored") << action;
    }
    // Pauses of at least 80, 160, 320, 640, 640 ms: at most 6 connects in 2 s.
    EXPECT_LE(rig.server.Accepted(), 8);
    EXPECT_GE(rig.server.Accepted(), 3);
    EXPECT_TRUE(rig.dialog.Boxes().empty());
    EXPECT_EQ(log.Count(QStringLiteral("outage begins")), 1) << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(log.Lines().size(), 2) << log.Lines().join(QLatin1Char('\n')).toStdString();  // connected, outage begins

    // The next pause is a minute long (set on the receive thread, between two frames): Stop
    // ends it.
    link.firstRetryPause = link.longestRetryPause = 60s;
    rig.rx.SetLinkOptions(link);
    rig.clock.SetWaits(testsupport::FakeClock::Waits::Hold);
    std::jthread stopper([&] {
      EXPECT_TRUE(rig.clock.AwaitWaiting(1));
      rig.rx.Stop();
    });
    const auto stopAt = std::chrono::steady_clock::now();
    std::string action = rig.Next();
    if (action == "ListStored") action = rig.Next();
    EXPECT_EQ(action, "Stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
  }
}

// A connection that lives past youngConnection ends the outage: its loss reconnects at once,
// and the next young one starts the pauses from the first again.
TEST(FeedReceiverFrames, AConnectionThatLivedResetsThePause) {
  LogCapture log;
  Rig rig;
  FeedLinkOptions link;
  link.firstRetryPause = 200ms;
  link.longestRetryPause = 1600ms;
  link.youngConnection = 300ms;
  rig.rx.SetLinkOptions(link);
  auto young = [](ServerConn& c) {
    c.Send(Tail());
    c.Close();
  };
  rig.server.AddConnection(young);
  rig.server.AddConnection(young);
  testsupport::FakeClock* clock = &rig.clock;
  std::promise<void> firstTaken;
  std::shared_future<void> taken = firstTaken.get_future().share();
  rig.server.AddConnection([clock, taken](ServerConn& c) {
    c.Send(Tail());
    taken.wait_for(20s);
    clock->Advance(500ms);  // while the receiver waits for the next frame
    c.Send(Tail());
    c.Close();
  });
  rig.server.AddConnection(young);
  rig.server.AddConnection([](ServerConn& c) { c.Send(Tail()); });
  ASSERT_TRUE(rig.rx.Connect());

  auto timedReconnect = [&] {
    const std::int64_t start = rig.clock.SteadyMs();
    EXPECT_EQ(rig.Next(), "Reconnected");
    EXPECT_TRUE(rig.rx.LastOutcome().connected);
    return std::chrono::milliseconds(rig.clock.SteadySince(start));
  };
  EXPECT_EQ(rig.Next(), "ListStored");
  EXPECT_GE(timedReconnect(), 160ms);  // 200 ms, spread by a fifth
  EXPECT_EQ(rig.Next(), "ListStored");
  EXPECT_GE(timedReconnect(), 320ms);  // doubled
  EXPECT_EQ(rig.Next(), "ListStored");
  firstTaken.set_value();
  EXPECT_EQ(rig.Next(), "ListStored");  // 500 ms into the connection: the outage is over
  EXPECT_EQ(log.Count(QStringLiteral("after an outage of")), 1) << log.Lines().join(QLatin1Char('\n')).toStdString();
  // Any pause from here on is a minute long (set on the receive thread, between two frames):
  // the loss of the connection that lived reconnects at once, the next young one pauses
  // until Stop.
  link.firstRetryPause = link.longestRetryPause = 60s;
  rig.rx.SetLinkOptions(link);
  EXPECT_LT(timedReconnect(), 5s);
  EXPECT_EQ(rig.Next(), "ListStored");
  rig.clock.SetWaits(testsupport::FakeClock::Waits::Hold);
  std::jthread stopper([&] {
    EXPECT_TRUE(rig.clock.AwaitWaiting(1)) << "a young connection pauses again";
    rig.rx.Stop();
  });
  EXPECT_EQ(rig.Next(), "Stopped");
  ASSERT_FALSE(rig.clock.WaitsAsked().empty());
  EXPECT_GE(rig.clock.WaitsAsked().back(), 48s) << "a young connection pauses again";
  EXPECT_EQ(log.Count(QStringLiteral("outage begins")), 2) << log.Lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(rig.dialog.Boxes().empty());
}

// Frames written out byte by byte from the wire format, not by the encoder, so that a mistake
// shared by the encoder and the decoder cannot pass: the receiver must store them as they
// stand, and the encoder must give the same bytes.
TEST(WireFixture, HandWrittenFramesAreDecodedAndEncodedAlike) {
  // List 1002, one record "600000": its bytes add up to 0x36 + 5 * 0x30 = 0x126, so the
  // checksum is 0x26, as for the three bytes "abc".
  const Bytes plain = {
      0xEF, 0xCE,              // magic 0xCEEF, little-endian
      0x64, 0x00, 0x00, 0x00,  // frameLength 100 = 30 + 70
      0xE8, 0x03, 0x00, 0x00,  // kind 1000: a list
      0x00, 0x00, 0x00, 0x00,
      0xEA, 0x03, 0x00, 0x00,  // listId 1002
      0x00, 0x00, 0x00, 0x00,
      0x26,                    // checksum
      0x00, 0x00, 0x00,
      0x46, 0x00, 0x00, 0x00,  // listBytes 70: one record
      '6', '0', '0', '0', '0', '0', 0, 0, 0, 0,  // code, NUL-padded to 10 bytes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 11 floats of 0 and
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 16 unread bytes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(plain.size(), 100u);
  // The same record with price 12.5 (0x41480000) at offset 10 and change -1.5 (0xBFC00000)
  // at offset 18: checksum 0x26 + 0x48 + 0x41 + 0xC0 + 0xBF = 0x22E, so 0x2E.
  Bytes priced = plain;
  priced[22] = 0x2E;
  const std::size_t record = 30;
  priced[record + 12] = 0x48;
  priced[record + 13] = 0x41;
  priced[record + 20] = 0xC0;
  priced[record + 21] = 0xBF;

  PickRecord r1;
  std::memcpy(r1.code.data(), "600000", 6);
  EXPECT_EQ(ListFrame(1002, {r1}), plain) << "the encoder";
  PickRecord r2 = r1;
  r2.price = 12.5f;
  r2.changePct = -1.5f;
  EXPECT_EQ(ListFrame(1002, {r2}), priced) << "the encoder";

  Rig rig;
  rig.server.AddConnection([&](ServerConn& c) { c.Send(Cat({plain, priced})); });
  ASSERT_TRUE(rig.rx.Connect());
  for (const Bytes* frame : {&plain, static_cast<const Bytes*>(&priced)}) {
    ASSERT_EQ(rig.Next(), "ListStored");
    const ListSlot slot = rig.Slot(1002);
    EXPECT_EQ(slot.listId, 1002);
    EXPECT_EQ(slot.count, 1);
    EXPECT_EQ(slot.pending, 1);
    EXPECT_TRUE(std::equal(frame->begin() + 30, frame->end(), slot.records.begin())) << "the record's bytes as sent";
    const PickRecord got = PickRecord::Decode(slot.records.data());
    EXPECT_EQ(std::string(got.code.data(), 6), "600000");
    EXPECT_EQ(got.price, frame == &plain ? 0.0f : 12.5f);
    EXPECT_EQ(got.changePct, frame == &plain ? 0.0f : -1.5f);
  }
  EXPECT_EQ(rig.diagnostics, "") << "a digit opens the record";
}

namespace {

// Notices of `units` characters each ('a' + i % 26 repeated), numbered by their first
// character so that a test can tell which ones the text keeps.
QString NumberedNotice(int i, int units) { return QString(units, QChar(u'a' + i % 26)); }

}  // namespace

// A flood of notices: the text keeps at most its limit, as whole lines from the end, and the
// box shows exactly that text; below the limit every notice is only appended.
TEST(FeedReceiverNotices, TextKeepsTheLatestWholeLinesWithinItsLimit) {
  struct Row {
    const char* name;
    std::optional<std::size_t> limit;  // none: the default
    int count;
    int units;
  };
  const std::vector<Row> rows = {
      {"a few notices change nothing", std::nullopt, 20, 100},
      {"1.5 MiB of the largest notices", std::nullopt, 100, 8190},
      {"small limit, many short notices", 1000, 300, 37},
      {"limit 0 keeps nothing", 0, 30, 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int count = row.count, units = row.units;
    const std::size_t limit = row.limit.value_or(kNoticeTextLimit);
    Rig rig;
    ASSERT_TRUE(rig.server.Ok());
    if (row.limit) rig.rx.SetNoticeTextLimit(*row.limit);
    Bytes stream;
    QString all = kInitial;
    for (int i = 0; i < count; ++i) {
      const QString text = NumberedNotice(i, units);
      const Bytes frame = NoticeFrame(text);
      stream.insert(stream.end(), frame.begin(), frame.end());
      all += text + QStringLiteral("\r\n");
    }
    stream = Cat({stream, Tail()});
    rig.server.AddConnection([stream](ServerConn& c) { c.Send(stream); });
    ASSERT_TRUE(rig.rx.Connect());
    for (int i = 0; i < count; ++i) ASSERT_EQ(rig.Next(), "Notice") << i;
    EXPECT_EQ(rig.Next(), "ListStored") << "the next frame after the flood is stored";

    const QString kept = rig.rx.NoticeText();
    EXPECT_LE(static_cast<std::size_t>(kept.size()), limit);
    EXPECT_EQ(rig.NoticeBox(), kept) << "the box shows exactly the kept text";
    EXPECT_TRUE(all.endsWith(kept));
    if (static_cast<std::size_t>(all.size()) <= limit) {
      EXPECT_EQ(kept, all);
      for (const RecordingWindow::Call& call : rig.dialog.Calls())
        EXPECT_NE(call.kind, RecordingWindow::Call::Kind::NoticeSet) << "only appends";
    } else if (limit > 0) {
      // Whole lines: what was dropped ends with a line end, and the last notice is kept.
      const qsizetype dropped = all.size() - kept.size();
      EXPECT_EQ(all.mid(dropped - 2, 2), QStringLiteral("\r\n"));
      EXPECT_TRUE(kept.endsWith(NumberedNotice(count - 1, units) + QStringLiteral("\r\n")));
      EXPECT_GE(static_cast<std::size_t>(kept.size()), limit / 2 - static_cast<std::size_t>(units) - 2);
    } else {
      EXPECT_TRUE(kept.isEmpty());
    }
    EXPECT_EQ(rig.dialog.Scrolls(), count);
  }
}
