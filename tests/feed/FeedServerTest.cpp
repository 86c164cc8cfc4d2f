// SPDX-License-Identifier: GPL-3.0-or-later
// The real receiver against the bundled feed-server with its fault switches, and
// vennor-cli feed against the feed-server.
#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <set>
#include <stop_token>

#include "FeedTestSupport.h"
#include "platform/Sync.h"
#include "support/TestSupport.h"

using namespace feedtest;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ToolPath;

namespace {

// The address pair goes in front of the caller's switches; args is a by-value copy, so the
// caller's list stays unchanged. Waiting for the port lets a test connect straight away. A gtest
// ASSERT needs a void function, so a failed start is recorded with EXPECT and the test carries on
// to its own checks.
ChildProcess StartFeedServer(const std::string& address, std::vector<std::string> args,
                             const std::string& stderrPath = "/dev/null") {
  args.insert(args.begin(), {"--address", address});
  ChildProcess p(ToolPath("feed-server"), args, "/dev/null", stderrPath);
  EXPECT_TRUE(testsupport::WaitForPort(address, kFeedPort, 10s)) << "feed-server did not start";
  return p;
}

struct Client {
  explicit Client(const std::string& address)
      : rx(dialog, QString::fromStdString(address), startup, [this](std::string_view t) { diagnostics += t; }) {
    watchdog = std::jthread([this](std::stop_token stop) {
      if (SystemClock().Sleep(30s, stop)) rx.Stop();
    });
  }
  ~Client() {
    watchdog.request_stop();
    watchdog.join();
  }
  FakeDialog dialog;
  FakeStartup startup;
  std::string diagnostics;
  FeedReceiver rx;
  std::jthread watchdog;
};

// Needs seven readable bytes unless an earlier one fails. "600000" with its NUL passes; "60000A"
// fails at index 5, and "123" fails at index 3 because NUL is below '0'.
bool SixDigits(const char* code) {
  for (int i = 0; i < 6; ++i)
    if (code[i] < '0' || code[i] > '9') return false;
  return code[6] == '\0';
}

// Turns text into one object per non-empty line, so the newline at the end adds nothing. A line
// that does not parse fails the test but still adds an empty object, which keeps the size equal to
// the number of non-empty lines.
std::vector<QJsonObject> JsonLines(const std::string& text) {
  std::vector<QJsonObject> out;
  for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    out.push_back(doc.object());
  }
  return out;
}

}  // namespace

// Runs the same receive loop against a fresh server for each fault. Whatever the fault, five
// different lists and two notices must still get through, and no dialog box may appear.
TEST(FeedServer, ReceiverHandlesEverySwitch) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    FrameAction mustSee;  // None: nothing but lists and notices
    // True when the row must make the receiver report text; such a row also skips the digit check
    // on codes. For the other rows the text must stay empty.
    bool diagnostic;
  };
  const std::vector<Row> rows = {
      {"plain", {}, FrameAction::None, false},
      {"fragmented", {"--fragment", "--fragment-pause-us", "50"}, FrameAction::None, false},
      {"byte at a time", {"--byte-at-a-time", "--fragment-pause-us", "0"}, FrameAction::None, false},
      {"bad checksum", {"--bad-checksum", "--fault-every", "3"}, FrameAction::ChecksumDropped, false},
      {"bad magic", {"--bad-magic", "--fault-every", "3"}, FrameAction::BadMagic, false},
      {"unknown kind", {"--unknown-kind", "--fault-every", "3"}, FrameAction::UnknownKind, false},
      {"letter code", {"--letter-code", "--fault-every", "2"}, FrameAction::None, true},
      {"oversize", {"--oversize", "--fault-every", "4"}, FrameAction::Reconnected, false},
      {"drop after 7 frames", {"--drop-after", "7"}, FrameAction::Reconnected, false},
      {"ranking frames of 30 records", {"--ranking-records", "30"}, FrameAction::None, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string address = testsupport::UniqueLoopbackAddress();
    // Short intervals bring five lists and two notices quickly. The row's own switches follow
    // these.
    std::vector<std::string> args = {"--list-interval-ms", "20", "--notice-interval-ms", "60"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ChildProcess server = StartFeedServer(address, args);
    Client client(address);
    ASSERT_TRUE(client.rx.Connect());

    std::set<int> lists;
    int notices = 0;
    // A row with None has no fault to wait for, so it counts as seen from the start.
    bool sawFault = row.mustSee == FrameAction::None;
    std::set<FrameAction> others;
    // The call limit ends the loop when outcomes keep coming without completing the set. The
    // checks after the loop then fail instead of the test running on.
    for (int call = 0; call < 5000; ++call) {
      client.rx.ReceiveFrame();
      const FrameOutcome o = client.rx.LastOutcome();
      // Reached once rx has been stopped, for instance by the watchdog; no more frames are worth
      // asking for.
      if (o.action == FrameAction::Stopped) break;
      if (o.action == row.mustSee) sawFault = true;
      if (o.action == FrameAction::Reconnected) {
        EXPECT_TRUE(o.connected);
      }
      if (o.action == FrameAction::ListStored) {
        lists.insert(o.listId);
        // The slots are shared state guarded by their own mutex. The lock is held while the
        // records are decoded, because s refers into the slot and is not a copy.
        std::lock_guard lock(client.rx.Slots().mutex);
        const ListSlot& s = client.rx.Slots()[static_cast<std::size_t>(o.listId - kFirstListId)];
        if (o.listId == 1004) {
          // This holds for the 30-record row as well: the stored ranking list has 20 records even
          // when the frame is asked to carry 30.
          EXPECT_EQ(s.count, 20);
        } else {
          EXPECT_GE(s.count, 4);
          EXPECT_LE(s.count, 8);
        }
        for (int i = 0; i < s.count; ++i) {
          const PickRecord r = PickRecord::Decode(s.records.data() + i * PickRecord::kSize);
          if (!row.diagnostic) {
            // The message passes a length of 6 since a failing code may have no NUL where one is
            // expected.
            EXPECT_TRUE(SixDigits(r.code.data())) << std::string(r.code.data(), 6);
          }
          EXPECT_GT(r.price, 0.0f);
          EXPECT_LE(std::fabs(r.changePct), 11.0f);
        }
      } else if (o.action == FrameAction::Notice) {
        ++notices;
      } else {
        // Gathers every outcome that is neither a list nor a notice, so that rows expecting no
        // fault can be held to none at all.
        others.insert(o.action);
      }
      // Leaves as soon as the row's conditions are met. A diagnostic row also waits for some
      // reported text, because its fault shows there and not as a frame action.
      if (lists.size() == 5 && notices >= 2 && sawFault && (!row.diagnostic || !client.diagnostics.empty())) break;
    }
    EXPECT_EQ(lists.size(), 5u);
    EXPECT_GE(notices, 2);
    EXPECT_TRUE(sawFault);
    if (row.mustSee == FrameAction::None) {
      EXPECT_TRUE(others.empty());
    }
    // Checks both directions: text must be present for the diagnostic row and absent for the rest.
    EXPECT_EQ(!client.diagnostics.empty(), row.diagnostic);
    EXPECT_TRUE(client.dialog.Boxes().empty());
    const QString text = client.rx.NoticeText();
    // Notices are added after the initial text, which must still be at the front, and the first
    // one begins with its bracket directly behind it.
    EXPECT_TRUE(text.startsWith(QString::fromUtf16(kInitialNoticeText) + QStringLiteral("【")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    client.rx.Stop();
  }
}

TEST(FeedServer, RawFileIsSentAsItIs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("frames.bin");
  const Bytes bytes = Cat({ListFrame(1001, Records(4)), NoticeFrame(QStringLiteral("原样"))});
  ASSERT_NO_FATAL_FAILURE(testsupport::WriteBytes(path, bytes));

  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server = StartFeedServer(address, {"--raw", path.toStdString(), "--fragment"});
  Client client(address);
  ASSERT_TRUE(client.rx.Connect());
  client.rx.ReceiveFrame();
  EXPECT_EQ(client.rx.LastOutcome().action, FrameAction::ListStored);
  client.rx.ReceiveFrame();
  EXPECT_EQ(client.rx.LastOutcome().action, FrameAction::Notice);
  EXPECT_TRUE(client.rx.NoticeText().endsWith(QStringLiteral("原样\r\n")));
}

TEST(FeedServer, EndsCleanlyOnSignalsAndDescribesItsSwitches) {
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string address = testsupport::UniqueLoopbackAddress();
    ChildProcess server = StartFeedServer(address, {"--list-interval-ms", "10"});
    Client client(address);  // a connected reader that never reads
    ASSERT_TRUE(client.rx.Connect());
    // At one list per 10 ms, this leaves time for several unread frames to be sent before the
    // signal arrives.
    std::this_thread::sleep_for(100ms);
    server.Signal(sig);
    // The server exits with 0 on a signal, unlike vennor-cli feed, which reports 128 plus the
    // signal number.
    EXPECT_EQ(server.Wait(10s), 0) << sig;
  }
  QTemporaryDir dir;
  const std::string out = dir.filePath("help.txt").toStdString();
  ChildProcess help(ToolPath("feed-server"), {"--help"}, out);
  EXPECT_EQ(help.Wait(10s), 0);
  const std::string text = testsupport::ReadFile(out);
  for (const char* opt : {"--address", "--list-interval-ms", "--notice-interval-ms", "--frames-per-second",
                          "--fragment", "--byte-at-a-time", "--bad-magic", "--bad-checksum", "--oversize",
                          "--drop-after", "--raw"})
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
  ChildProcess bad(ToolPath("feed-server"), {"--no-such-switch"});
  // An unknown switch is a usage error with status 2, distinct from the 0 of --help.
  EXPECT_EQ(bad.Wait(10s), 2);
}

// A stop signal ends `feed` as its --seconds does, while frames come or while it waits to
// retry: whole lines out, the signal named, the status 128 + signal as a shell gives.
TEST(VennorCliFeed, AStopSignalEndsItCleanly) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server = StartFeedServer(address, {"--list-interval-ms", "20", "--notice-interval-ms", "50"});
  struct Row {
    int signal;
    bool serverUp;
  };
  for (const Row row : {Row{SIGTERM, true}, Row{SIGINT, true}, Row{SIGHUP, false}, Row{SIGQUIT, true}}) {
    SCOPED_TRACE(row.signal);
    QTemporaryDir dir;
    const std::string out = dir.filePath("out.jsonl").toStdString();
    const std::string err = dir.filePath("err.txt").toStdString();
    const std::string target = row.serverUp ? address : testsupport::UniqueLoopbackAddress();
    ChildProcess cli(ToolPath("vennor-cli"), {"feed", "--address", target}, out, err);
    // The lines it has ended so far: a read while it writes may see the start of the next.
    auto wholeLines = [&] {
      const std::string text = testsupport::ReadFile(out);
      return JsonLines(text.substr(0, text.rfind('\n') + 1)).size();
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (wholeLines() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_GE(wholeLines(), 3u) << testsupport::ReadFile(err);
    const auto start = std::chrono::steady_clock::now();
    cli.Signal(row.signal);
    EXPECT_EQ(cli.Wait(10s), 128 + row.signal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const std::string text = testsupport::ReadFile(out);
    EXPECT_EQ(text.back(), '\n');
    JsonLines(text);  // every line whole
    const std::string name = row.signal == SIGTERM ? "SIGTERM" : row.signal == SIGINT ? "SIGINT"
                             : row.signal == SIGHUP ? "SIGHUP" : "SIGQUIT";
    EXPECT_NE(testsupport::ReadFile(err).find("vennor-cli: " + name + ": stopping"), std::string::npos);
  }
}

TEST(VennorCliFeed, PrintsTwentyFramesAsJsonLines) {
  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server = StartFeedServer(address, {"--list-interval-ms", "30", "--notice-interval-ms", "50"});
  QTemporaryDir dir;
  const std::string out = dir.filePath("out.jsonl").toStdString();
  const std::string err = dir.filePath("err.txt").toStdString();
  ChildProcess cli(ToolPath("vennor-cli"), {"feed", "--address", address, "--frames", "20"}, out, err);
  ASSERT_EQ(cli.Wait(30s), 0) << testsupport::ReadFile(err);
  const auto lines = JsonLines(testsupport::ReadFile(out));
  // One connect line plus 20 frame lines: --frames does not count the connect line.
  ASSERT_EQ(lines.size(), 21u);
  // Object equality is exact, so an extra key would fail as well.
  EXPECT_EQ(lines[0], (QJsonObject{{"type", "connect"}, {"connected", true}}));
  int listLines = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const QJsonObject& o = lines[i];
    const QString type = o["type"].toString();
    ASSERT_TRUE(type == "list" || type == "notice") << type.toStdString();
    if (type == "notice") {
      EXPECT_TRUE(o["text"].toString().startsWith(QStringLiteral("【")));
      continue;
    }
    ++listLines;
    const int listId = o["listId"].toInt();
    EXPECT_GE(listId, 1000);
    EXPECT_LE(listId, 1004);
    const QJsonArray records = o["records"].toArray();
    EXPECT_EQ(o["count"].toInt(), records.size());
    // Compares two truths: list 1004 must have 20 records, and no other list may have 20.
    EXPECT_EQ(records.size() == 20, listId == 1004);
    for (const QJsonValue& v : records) {
      const QJsonObject r = v.toObject();
      // The code plus the eleven numeric fields checked below, so an added or dropped field shows
      // up.
      EXPECT_EQ(r.size(), 12);
      const QString code = r["code"].toString();
      EXPECT_EQ(code.size(), 6);
      EXPECT_TRUE(code.toStdString().find_first_not_of("0123456789") == std::string::npos);
      // A missing key reads as undefined and fails isDouble, so this checks presence as well as
      // type.
      for (const char* field : {"price", "gainPct", "changePct", "riseSpeedPct", "volumeRatio", "mainForce",
                                "institution", "boost", "longShort", "cumulative", "bullCatch"})
        EXPECT_TRUE(r[field].isDouble()) << field;
    }
  }
  // Twenty notices alone would pass the loop without testing a single record.
  EXPECT_GT(listLines, 0);
}

TEST(VennorCliFeed, CodesFloatsAndNonFiniteValues) {
  PickRecord r = Record("\xD6\xD0\xB9\xFA", 0.1f);  // GBK for 中国
  r.gainPct = std::numeric_limits<float>::quiet_NaN();
  r.changePct = -std::numeric_limits<float>::infinity();
  r.riseSpeedPct = std::numeric_limits<float>::infinity();
  r.volumeRatio = 1e-7f;
  r.mainForce = 3.4028235e38f;
  r.institution = -0.0f;
  PickRecord full = Record("", 2.5f);  // a code of ten bytes, no NUL
  std::memcpy(full.code.data(), "3000011234", 10);
  QTemporaryDir dir;
  const QString path = dir.filePath("frames.bin");
  const Bytes bytes = ListFrame(1004, {r, full});
  ASSERT_NO_FATAL_FAILURE(testsupport::WriteBytes(path, bytes));

  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server = StartFeedServer(address, {"--raw", path.toStdString()});
  const std::string out = dir.filePath("out.jsonl").toStdString();
  ChildProcess cli(ToolPath("vennor-cli"), {"feed", "--address", address, "--frames", "1"}, out);
  ASSERT_EQ(cli.Wait(30s), 0);
  const std::string text = testsupport::ReadFile(out);
  const auto lines = JsonLines(text);
  ASSERT_EQ(lines.size(), 2u);
  const QJsonArray records = lines[1]["records"].toArray();
  ASSERT_EQ(records.size(), 2);
  const QJsonObject a = records[0].toObject();
  EXPECT_EQ(a["code"].toString(), QStringLiteral("中国"));
  EXPECT_EQ(static_cast<float>(a["price"].toDouble()), 0.1f);
  EXPECT_EQ(a["gainPct"].toString(), "nan");
  EXPECT_EQ(a["changePct"].toString(), "-inf");
  EXPECT_EQ(a["riseSpeedPct"].toString(), "inf");
  EXPECT_EQ(static_cast<float>(a["volumeRatio"].toDouble()), 1e-7f);
  EXPECT_EQ(static_cast<float>(a["mainForce"].toDouble()), 3.4028235e38f);
  EXPECT_EQ(records[1].toObject()["code"].toString(), "300001");
  // Shortest round-trip text, not a double's expansion of the float.
  EXPECT_NE(text.find("\"price\":0.1,"), std::string::npos) << text;
}

// With attempts near 0, 1 and 2 seconds, a run of 2.5 seconds gives about three lines. The limits
// of two and five leave room for a slow or uneven machine.
TEST(VennorCliFeed, NoServerRetriesOncePerSecondAndStopsOnTime) {
  QTemporaryDir dir;
  const std::string out = dir.filePath("out.jsonl").toStdString();
  const std::string err = dir.filePath("err.txt").toStdString();
  const auto start = std::chrono::steady_clock::now();
  ChildProcess cli(ToolPath("vennor-cli"),
                   {"feed", "--address", testsupport::UniqueLoopbackAddress(), "--seconds", "2.5"}, out, err);
  ASSERT_EQ(cli.Wait(20s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  const auto lines = JsonLines(testsupport::ReadFile(out));
  ASSERT_GE(lines.size(), 2u);
  // The first attempt is reported as connect even when it fails; later ones are reconnect.
  EXPECT_EQ(lines[0], (QJsonObject{{"type", "connect"}, {"connected", false}}));
  EXPECT_LE(lines.size(), 5u);  // about one attempt a second, no spinning
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], (QJsonObject{{"type", "reconnect"}, {"connected", false}}));
  const std::string errors = testsupport::ReadFile(err);
  EXPECT_NE(errors.find("连接服务器 失败\n"), std::string::npos);
}

// Covers a value that is not a number, a missing value, a negative time and an unknown option.
// Each must exit with 2 and print the usage to stderr.
TEST(VennorCliFeed, BadArgumentsGiveUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"feed", "--frames", "x"}, {"feed", "--frames"}, {"feed", "--seconds", "-1"}, {"feed", "--bogus", "1"}}) {
    QTemporaryDir dir;
    const std::string err = dir.filePath("err.txt").toStdString();
    ChildProcess cli(ToolPath("vennor-cli"), args, "/dev/null", err);
    EXPECT_EQ(cli.Wait(10s), 2);
    EXPECT_NE(testsupport::ReadFile(err).find("usage: vennor-cli feed"), std::string::npos);
  }
}

// --lists: after set-up the five lists as the window shows them, then each list that a
// render run drew, with names from CodeNameMap.txt in the working directory.
TEST(VennorCliFeed, ListsShowTheRenderedCellsWithSavedNames) {
  QTemporaryDir dir;
  {
    QFile names(dir.filePath("CodeNameMap.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    names.write("600000,\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0\r\n");  // GBK for 浦发银行
  }
  const QString path = dir.filePath("frames.bin");
  const Bytes bytes = ListFrame(1000, {Record("600000", 10.0f, 1.5f), Record("000002", 9.0f, -0.5f)});
  ASSERT_NO_FATAL_FAILURE(testsupport::WriteBytes(path, bytes));

  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server = StartFeedServer(address, {"--raw", path.toStdString()});
  const std::string out = dir.filePath("out.jsonl").toStdString();
  // The tool reads CodeNameMap.txt from its working directory.
  const std::string script = "cd '" + dir.path().toStdString() + "' && exec '" + ToolPath("vennor-cli") +
                             "' feed --lists --address " + address + " --frames 1";
  ChildProcess cli("/bin/sh", {"-c", script}, out);
  ASSERT_EQ(cli.Wait(30s), 0);
  const auto lines = JsonLines(testsupport::ReadFile(out));
  // Five set-up lines, the connect line, the list line, one render line for list 1007.
  ASSERT_EQ(lines.size(), 8u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i]["type"].toString(), "render");
    EXPECT_EQ(lines[i]["list"].toInt(), 1007 + i);
  }
  EXPECT_EQ(lines[4]["cells"].toArray()[19].toArray()[0].toArray()[0].toString(), "20");  // ranking row 20
  EXPECT_EQ(lines[5]["type"].toString(), "connect");
  EXPECT_EQ(lines[6]["type"].toString(), "list");
  const QJsonObject render = lines[7];
  EXPECT_EQ(render["list"].toInt(), 1007);
  const QJsonArray rows = render["cells"].toArray();
  ASSERT_EQ(rows.size(), 6);
  auto cell = [&](int r, int c) { return rows[r].toArray()[c].toArray(); };
  EXPECT_EQ(cell(0, 0)[0].toString(), "600000");
  EXPECT_EQ(cell(0, 1)[0].toString(), QStringLiteral("浦发银行"));
  EXPECT_EQ(cell(0, 1)[1].toString(), "#ff0000");  // rise colours: the change is 1.5
  EXPECT_EQ(cell(1, 1)[0].toString(), "--");       // not in the saved names
  EXPECT_EQ(cell(1, 3)[2].toString(), "#e5e5e5");  // fall background
  EXPECT_EQ(cell(2, 0)[0].toString(), "");         // emptied, blank colours
  EXPECT_EQ(cell(2, 0)[1].toString(), "#f0f0f0");
}
