// SPDX-License-Identifier: GPL-3.0-or-later
// Feed faults against the live window: the feed stand-in, started as a process, first sends
// good lists (data set 1), then breaks the stream; the window must keep what it showed, take
// the good frames around the bad ones, recover once the stand-in is sound again, and close
// promptly while the fault goes on.
#include "FaultSupport.h"

#include <QDateTime>
#include <QDialog>
#include <QWidget>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "exchange/BeijingTime.h"
#include "feed/Wire.h"
#include "platform/Log.h"
#include "res/resource.h"
#include "support/TestSupport.h"

using namespace faults;
using apptest::WaitUntil;

namespace {

const QString kUnreachable = QStringLiteral("连接服务器 失败");

class FeedFaultTest : public LiveWindowFixture {
 protected:
  // The window logged in and showing data set 1 from a stand-in that keeps the connection.
  WindowView StartWithGoodData() {
    WriteNames();
    ServeStreams({DataSet(1)});
    OpenWindow();
    Login();
    EXPECT_TRUE(WaitUntil([&] { return Shows(1); }, 20s)) << "good data never shown";
    // No web hosts: the first overview pass can ask no source and shows "--" in every label
    // (the index labels are its last).
    EXPECT_TRUE(WaitUntil([&] {
      for (int id : kIndexLabels)
        if (Label(id) != QStringLiteral("--")) return false;
      return true;
    }, 10s));
    return View();
  }

  // A sound stand-in again, with data set `set` and a notice.
  void Recover(int set, std::chrono::seconds wait = 20s) {
    ServeStreams({Join({DataSet(set), NoticeFrame(QStringLiteral("恢复正常"))})});
    EXPECT_TRUE(WaitUntil([&] { return Shows(set); }, wait)) << "no recovery";
    EXPECT_TRUE(WaitUntil([&] { return Label(IDC_NOTICE_EDIT).endsWith(QStringLiteral("恢复正常\r\n")); }, 10s));
  }

  // The fault once more, and the window closed while it goes on.
  void CloseDuringFault(const std::vector<Bytes>& streams, const std::vector<std::string>& args) {
    if (streams.empty()) {
      m_feed.Kill();
      WaitUntil([] { return false; }, 300ms);
    } else {
      ServeStreams(streams, args);
      EXPECT_TRUE(WaitUntil([&] { return FeedConnections() >= 1; }, 10s));
    }
    EXPECT_LT(Close(), kCloseBound);
  }
};

// Transport faults that deliver no complete frame: nothing the window shows may change.
struct TransportCase {
  const char* name;
  std::vector<Bytes> streams;  // empty: no stand-in at all (connection refused)
  std::vector<std::string> args;
};

class TransportFaultTest : public FeedFaultTest, public ::testing::WithParamInterface<TransportCase> {};

Bytes FirstBytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

TEST_P(TransportFaultTest, KeepsTheListsRecoversAndClosesPromptly) {
  const TransportCase& c = GetParam();
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());

  if (c.streams.empty()) {
    // The stand-in goes away: the first failed reconnect shows the message, the outage's
    // later attempts go on without one.
    m_feed.Kill();
    const int shown = m_presenter.Count(kUnreachable);
    EXPECT_TRUE(WaitUntil([&] { return m_presenter.Count(kUnreachable) == shown + 1; }, 10s));
    EXPECT_TRUE(HoldsFor([&] { return View() == before && m_presenter.Count(kUnreachable) == shown + 1; }, 2500ms));
  } else {
    ServeStreams(c.streams, c.args);
    // The client takes the cut stream again and again, pausing longer each time (1 s
    // doubling to 8 s: no busy loop); the lists must not move meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return FeedConnections() >= 4; }, 20s)) << FeedConnections();
    EXPECT_TRUE(HoldsFor([&] { return View() == before; }, 500ms));
    const int seen = FeedConnections();
    EXPECT_TRUE(WaitUntil([&] { return FeedConnections() >= seen + 1; }, 20s));
    EXPECT_EQ(View(), before);
  }

  Recover(2);
  CloseDuringFault(c.streams, c.args);
}

const Bytes kRankingFrame = ListFrame(1004, Codes(9, 4, 20));

INSTANTIATE_TEST_SUITE_P(
    Cuts, TransportFaultTest,
    ::testing::Values(
        TransportCase{"close_mid_header", {FirstBytes(kRankingFrame, 15)}, {"--raw-then-close"}},
        TransportCase{"close_mid_payload", {FirstBytes(kRankingFrame, 30 + 700)}, {"--raw-then-close"}},
        TransportCase{"reset_mid_header", {FirstBytes(kRankingFrame, 10)}, {"--raw-then-reset"}},
        TransportCase{"reset_mid_payload", {FirstBytes(kRankingFrame, 30 + 701)}, {"--raw-then-reset"}},
        TransportCase{"server_down_then_restarted", {}, {}}),
    [](const ::testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST_F(FeedFaultTest, FramesArrivingOneByteAtATimeAreTakenWhole) {
  StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  const QString before = Label(IDC_NOTICE_EDIT);
  ServeStreams({Join({DataSet(2), NoticeFrame(QStringLiteral("逐字节到达"))})}, {"--byte-at-a-time"});
  ASSERT_TRUE(WaitUntil([&] { return Label(IDC_NOTICE_EDIT).size() > before.size(); }, 30s));
  EXPECT_TRUE(Shows(2));
  EXPECT_EQ(Label(IDC_NOTICE_EDIT), before + QStringLiteral("逐字节到达\r\n"));
  // The cells of a record are drawn from its exact bytes.
  EXPECT_EQ(Cell(IDC_RANKING_LIST, 1, 3), QStringLiteral("11.00"));
  EXPECT_EQ(Cell(IDC_RANKING_LIST, 1, 4), QStringLiteral("-1.50%"));

  Recover(3);
  // Closing while a long stream trickles in.
  Bytes longStream;
  for (int i = 0; i < 20; ++i) longStream = Join({longStream, DataSet(4)});
  CloseDuringFault({longStream}, {"--byte-at-a-time", "--fragment-pause-us", "1000"});
}

// Every malformed frame of the receiver's failure rules in a row, each followed by good
// frames. A record count of 0 or 235 makes the client reconnect, so the stream is cut
// there and the next connection carries on with the next part.
TEST_F(FeedFaultTest, EveryMalformedFrameInARowThenGoodFrames) {
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());

  std::vector<std::string> letterCodes = Codes(3, 2, 4);
  letterCodes[0][0] = 'A';
  const std::vector<Bytes> streams = {
      Join({
          LoneHeader(0xEFCE, kListFrameKind, 1000, 70),        // bytes CE EF: not a header
          LoneHeader(kFrameMagic, 1002, 1000, 70),             // unknown kind: no payload read
          ListFrame(1001, Codes(6, 1, 6), +1),                 // checksum off by one
          ListFrame(1001, Codes(6, 1, 6), -1),
          ListFrame(1005, Codes(7, 0, 6)),                     // listId outside 1000..1004
          ListFrame(999, Codes(7, 1, 6)),
          ListFrame(INT32_MIN, Codes(7, 2, 4)),                // slot index would overflow
          ListFrame(INT32_MIN + 999, Codes(7, 3, 4)),
          LoneHeader(kFrameMagic, kListFrameKind, 1000, 69),   // count 0: reconnect
          DataSet(8),                                          // never read
      }),
      Join({
          ListFrame(1002, letterCodes),                        // stored, with the diagnostic
          ListFrame(1004, Codes(5, 4, 21)),                    // 21 records: the first 20 kept
          NoticeFrame(QStringLiteral("无终止符"), false),      // no zero unit
          LoneHeader(kFrameMagic, kListFrameKind, 1000, 235 * 70),  // count 235: reconnect
          DataSet(8),
      }),
      Join({ListFrame(1003, Codes(4, 3, 4)), NoticeFrame(QStringLiteral("恢复正常"))}),
  };
  ServeStreams(streams);
  ASSERT_TRUE(WaitUntil([&] { return Label(IDC_NOTICE_EDIT).endsWith(QStringLiteral("恢复正常\r\n")); }, 20s));
  EXPECT_EQ(FeedConnections(), 3);
  ASSERT_TRUE(WaitUntil([&] { return Shows(4, {3}); }, 10s));

  const WindowView after = View();
  EXPECT_EQ(after.lists[0], before.lists[0]) << "only bad magic and unknown kind aimed at list 1000";
  EXPECT_EQ(after.lists[1], before.lists[1]) << "frames with a bad checksum are dropped";
  EXPECT_EQ(Cell(IDC_PICK_LIST3, 0, 0), QStringLiteral("A32100"));
  for (int r = 1; r < 4; ++r) EXPECT_EQ(Cell(IDC_PICK_LIST3, r, 0), QString::fromStdString(Code(3, 2, r)));
  EXPECT_TRUE(Shows(5, {4})) << "a frame of 21 records shows its first 20";
  EXPECT_EQ(after.notice, before.notice + QStringLiteral("无终止符\r\n恢复正常\r\n"));
  EXPECT_FALSE(Shows(8, {0})) << "frames after a count that forces a reconnect are never read";

  Recover(2);
  CloseDuringFault(streams, {});
}

// The feed host goes silent (connects hang, no refusal): each attempt gives up after the
// connect time-out, the outage shows one message, the lists stay, the window still closes at
// once, and the stand-in is found again within the longest retry pause.
TEST_F(FeedFaultTest, ASilentHostTimesOutEachConnectAndNotTheClose) {
  m_extraSettings[QString::fromLatin1(kFeedConnectTimeoutMs)] = QStringLiteral("400");
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  const int shown = m_presenter.Count(kUnreachable);
  // The stand-in goes (the reconnect is refused: the outage and its one message begin), then
  // the host falls silent before the next attempt, which comes a second later.
  m_feed.Kill();
  ASSERT_TRUE(WaitUntil([&] { return m_presenter.Count(kUnreachable) == shown + 1; }, 15s));
  const std::string logBefore = testsupport::ReadFile(LogFilePath().toStdString());
  {
    Blackhole silent(m_address, 12345);
    EXPECT_TRUE(WaitUntil([&] {
      const std::string log = testsupport::ReadFile(LogFilePath().toStdString());
      return log.size() > logBefore.size() && log.find("no answer within 400 ms", logBefore.size()) != std::string::npos;
    }, 15s)) << "a timed-out connect is a failed one";
    EXPECT_TRUE(HoldsFor([&] { return View() == before && m_presenter.Count(kUnreachable) == shown + 1; }, 2000ms));
  }
  // Attempts go on every 8 s (plus a fifth) at the most, each ending after 0.4 s.
  Recover(2, 20s);
  EXPECT_EQ(m_presenter.Count(kUnreachable), shown + 1);
  m_feed.Kill();
  Blackhole silent(m_address, 12345);
  WaitUntil([] { return false; }, 300ms);
  EXPECT_LT(Close(), kCloseBound);
}

// A feed that stays connected but sends nothing for longer than StaleAfterSeconds: the lists
// keep their values, the connection is not cut, and the strip turns to a warning with the age.
TEST_F(FeedFaultTest, AQuietFeedIsShownAsStaleButNotCut) {
  // Quiet is a fault only while the market trades: the window's clock on a Wednesday morning.
  m_clock.Set(QDateTime(QDate(2026, 12, 23), QTime(10, 0), BeijingZone()).toMSecsSinceEpoch());
  m_extraSettings[QString::fromLatin1(kStaleAfterSeconds)] = QStringLiteral("2");
  const WindowView before = StartWithGoodData();
  ASSERT_FALSE(HasFailure());
  m_dlg->Strip().Refresh();
  EXPECT_FALSE(m_dlg->Strip().View().text.contains(QStringLiteral("无推送")));
  ASSERT_TRUE(WaitUntil([&] { return m_dlg->Strip().View().text.contains(QStringLiteral("秒无推送")); }, 10s))
      << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("推送: 已连接")));
  EXPECT_TRUE(m_dlg->Strip().View().text.contains(QStringLiteral("| 交易中")));
  EXPECT_EQ(View(), before);
  EXPECT_EQ(FeedConnections(), 1) << "a quiet feed is not cut";
  // The strip's warning colour is on the screen.
  QWidget* strip = m_dlg->Window()->findChild<QWidget*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_GT(apptest::CountNear(strip->grab().toImage(), RGB(255, 236, 179), 8), 100);
  Recover(3);
  m_dlg->Strip().Refresh();
  EXPECT_FALSE(m_dlg->Strip().View().text.contains(QStringLiteral("无推送")));
  EXPECT_LT(Close(), kCloseBound);
}

}  // namespace

namespace {

// CodeNameMap.txt is a FIFO: the name file cannot be read (an ordinary open would block the
// receive thread for ever), the lists come up without names, and the snapshot's rewrite
// leaves the FIFO in place.
TEST_F(FeedFaultTest, ANameFileThatIsAFifoIsNotReadNorReplaced) {
  ASSERT_EQ(::mkfifo("CodeNameMap.txt", 0644), 0);
  ServeStreams({DataSet(1)});
  StartQuotes();
  OpenWindow(true);
  Login();
  EXPECT_TRUE(WaitUntil([&] {
    for (int list = 0; list < 5; ++list)
      for (int r = 0; r < kListRows[list]; ++r)
        if (ShownCode(list, r) != QString::fromStdString(Code(1, list, r))) return false;
    return true;
  }, 20s)) << "the feed is read";
  // With no names the first refresh fetches the snapshot and rewrites the table.
  EXPECT_TRUE(WaitUntil([&] { return QuoteRequests("index.aspx") >= 1; }, 20s));
  EXPECT_TRUE(HoldsFor([&] {
    struct stat st {};
    return ::lstat("CodeNameMap.txt", &st) == 0 && S_ISFIFO(st.st_mode);
  }, 1s));
  EXPECT_LT(Close(), kCloseBound);
}

// A stand-in that accepts, sends one good frame and closes, on every connection: the window
// shows the frame and retries with the pause of a failed connect (1 s doubling to 8 s, each
// spread by a fifth), so over 8 s there are at most 4 connects (at 0, 0.8, 2.4 and 5.6 s at
// the soonest), one log line for the outage, and the process stays mostly idle.
TEST_F(FeedFaultTest, AServerThatClosesAfterOneFrameGetsNoReconnectStorm) {
  QTemporaryDir logDir;
  const QString oldLog = LogFilePath();
  const QString log = logDir.filePath(QStringLiteral("vennor.log"));
  SetLogFile(log);
  WriteNames();
  ServeStreams({ListFrame(1004, Codes(1, 4, 20))}, {"--raw-then-close"});
  OpenWindow();
  Login();
  ASSERT_TRUE(WaitUntil([&] { return FeedConnections() >= 1; }, 20s));
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  HoldsFor([] { return true; }, 8s);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int connects = FeedConnections();
  EXPECT_LE(connects, 6) << "connects in 8 s";
  EXPECT_GE(connects, 2);
  EXPECT_LT(cpu, wall / 2) << "CPU seconds over " << wall << " s";
  EXPECT_EQ(ShownCode(4, 0), QString::fromStdString(Code(1, 4, 0)));
  EXPECT_EQ(m_presenter.Count(kUnreachable), 0);
  const QString text = QString::fromStdString(testsupport::ReadFile(log.toStdString()));
  EXPECT_EQ(text.count(QStringLiteral("outage begins")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("feed: ")), 2) << text.toStdString();  // connected; outage begins
  EXPECT_LT(Close(), kCloseBound);
  SetLogFile(oldLog);
}

// The stand-in sends notices of the largest size back to back: the box keeps at most the
// latest 1 MiB of text, as whole lines, exactly the receiver's text; the lists go on being
// drawn, memory stays bounded, and the window closes at once while the flood goes on.
TEST_F(FeedFaultTest, ANoticeFloodKeepsTheLatestMebibyte) {
  OpenWindow();
  const long rssBefore = testsupport::RssKiB();
  StartFeed({"--notice-flood", "--notice-bytes", "16382", "--list-interval-ms", "200"});
  Login();
  const QString initial = QString::fromUtf16(kInitialNoticeText);
  // Past the first trimming: the initial text has gone from the box.
  ASSERT_TRUE(WaitUntil([&] { return !Label(IDC_NOTICE_EDIT).startsWith(initial); }, 60s));
  // The lists are drawn meanwhile: the ranking list fills.
  EXPECT_TRUE(WaitUntil([&] { return !ShownCode(4, 0).isEmpty(); }, 20s));
  long rssPeak = 0;
  EXPECT_TRUE(HoldsFor([&] {
    rssPeak = std::max(rssPeak, testsupport::RssKiB());
    return static_cast<std::size_t>(Label(IDC_NOTICE_EDIT).size()) <= kNoticeTextLimit;
  }, 3s));
  EXPECT_LT(rssPeak - rssBefore, 1024 * 1024) << "KiB";

  // The flood stops (the server goes): the box shows exactly the kept text, whole lines.
  m_feed.Kill();
  EXPECT_TRUE(WaitUntil([&] { return Label(IDC_NOTICE_EDIT) == m_dlg->NoticeText(); }, 10s));
  const QString box = Label(IDC_NOTICE_EDIT);
  EXPECT_LE(static_cast<std::size_t>(box.size()), kNoticeTextLimit);
  EXPECT_TRUE(box.endsWith(QStringLiteral("。\r\n")));
  EXPECT_TRUE(box.startsWith(QStringLiteral("【"))) << "the box starts with a whole notice";

  StartFeed({"--notice-flood", "--notice-bytes", "16382"});
  EXPECT_TRUE(WaitUntil([&] { return FeedConnections() >= 1; }, 20s));
  EXPECT_LT(Close(), kCloseBound);
}

}  // namespace
