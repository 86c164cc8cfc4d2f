// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli history and feed-server --replay, run as processes on small journals written by
// the real journal writer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTime>
#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "exchange/BeijingTime.h"
#include "feed/FeedReceiver.h"
#include "journal/CraftedJournals.h"
#include "feed/Wire.h"
#include "journal/Journal.h"
#include "support/PickRecords.h"
#include "surface/RecordingWindow.h"
#include "platform/Sync.h"
#include "platform/TcpSocket.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ToolPath;

namespace {

// A record with `code` whose numbers are all `value`, except the price, `value` + 0.5.
std::vector<std::uint8_t> Records(const std::vector<std::pair<std::string, float>>& records) {
  std::vector<PickRecord> out;
  for (const auto& [code, value] : records) {
    PickRecord r = testsupport::PickRecordOf(code);
    for (float* f : r.Fields()) *f = value;
    r.price = value + 0.5f;
    out.push_back(r);
  }
  return testsupport::RecordBytes(out);
}

// Beijing time: the journal's days and history's times are the exchange's.
std::int64_t At(const QDate& day, int hour, int minute, int second = 0, int ms = 0) {
  return QDateTime(day, QTime(hour, minute, second, ms), BeijingZone()).toMSecsSinceEpoch();
}

struct Entry {
  std::int64_t atMs;
  std::int32_t listId;  // 0: a notice
  std::vector<std::pair<std::string, float>> records;
  QString notice;
};

void Record(Journal& journal, const Entry& e) {
  if (e.listId == 0) {
    journal.RecordNotice(e.atMs, e.notice);
  } else {
    const auto bytes = Records(e.records);
    journal.RecordList(e.atMs, e.listId, bytes.data(), static_cast<int>(e.records.size()));
  }
}

JournalOptions Options(const QString& path) {
  JournalOptions o;
  o.path = path;
  o.keepDays = 3650;  // the hand-made days lie in the past
  o.flushEvery = 20ms;
  o.idleLook = 20ms;
  return o;
}

// Writes `entries` through the real writer and waits for it to finish.
void WriteJournal(const QString& path, const std::vector<Entry>& entries) {
  Journal journal(Options(path));
  journal.Start();
  for (const Entry& e : entries) Record(journal, e);
  journal.Stop();
  ASSERT_EQ(journal.Status().state, JournalState::Writing) << journal.Status().problem.toStdString();
  ASSERT_EQ(journal.Status().dropped, 0u);
}

struct ToolRun {
  int status = -1;
  std::vector<QJsonObject> lines;
  std::string out, err;
};

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, const QTemporaryDir& dir,
                const std::vector<std::string>& env = {}) {
  const std::string out = dir.filePath("out.jsonl").toStdString(), err = dir.filePath("err.txt").toStdString();
  ChildProcess p(ToolPath(tool), args, out, err, env);
  ToolRun r;
  r.status = p.Wait(60s);
  r.out = testsupport::ReadFile(out);
  r.err = testsupport::ReadFile(err);
  for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    r.lines.push_back(QJsonDocument::fromJson(line, &error).object());
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
  }
  return r;
}

// A line in short: "enter 1000 600000 #1", "rank 1004 600004 #1 from 2", "leave ...",
// "list 1000 600000,000001", "notice TEXT".
std::string Summary(const QJsonObject& o) {
  const std::string type = o["type"].toString().toStdString();
  if (type == "notice") return "notice " + o["text"].toString().toStdString();
  if (type == "list") {
    std::string s = "list " + std::to_string(o["listId"].toInt()) + " ";
    for (const QJsonValue& r : o["records"].toArray()) s += r.toObject()["code"].toString().toStdString() + ",";
    s.pop_back();
    return s;
  }
  std::string s = type + " " + std::to_string(o["listId"].toInt()) + " " + o["code"].toString().toStdString() + " #" +
                  std::to_string(o["rank"].toInt());
  if (o.contains("oldRank")) s += " from " + std::to_string(o["oldRank"].toInt());
  return s;
}

std::vector<std::string> Summaries(const ToolRun& r) {
  std::vector<std::string> s;
  for (const QJsonObject& o : r.lines) s.push_back(Summary(o));
  return s;
}

const QDate kDay(2024, 5, 6);
const QDate kNextDay(2024, 5, 7);

// A day of two lists and a notice: codes enter, leave and move; a frame that repeats the one
// before is left out by the writer; a code twice in one frame; and one frame the next day.
const std::vector<Entry> kEntries = {
    {At(kDay, 9, 30), 1000, {{"600000", 1}, {"000001", 2}}, {}},
    {At(kDay, 9, 30, 0, 5), 1004, {{"600004", 1}, {"600005", 2}, {"600006", 3}}, {}},
    {At(kDay, 9, 31), 0, {}, QStringLiteral("盘中快讯")},
    {At(kDay, 9, 32), 1000, {{"000001", 3}, {"300002", 4}, {"300002", 5}}, {}},
    {At(kDay, 9, 33), 1004, {{"600005", 6}, {"600004", 7}, {"600006", 8}}, {}},
    {At(kDay, 9, 34), 1004, {{"600005", 6}, {"600004", 7}, {"600006", 8}}, {}},  // unchanged
    {At(kDay, 9, 35, 12, 345), 1004, {{"600005", 9}, {"600006", 9}}, {}},
    {At(kNextDay, 10, 0), 1001, {{"688001", 1}}, {}},
};

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath("journal.sqlite");
    WriteJournal(m_path, kEntries);
    // The tool reads CodeNameMap.txt from its working folder, this test's.
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    QFile names(QStringLiteral("CodeNameMap.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    names.write(QStringEncoder("GBK").encode(QStringLiteral("600000,浦发银行\r\n600005,白云机场\r\n")));
  }
  void TearDown() override { QDir::setCurrent(m_oldDir); }

  ToolRun History(std::vector<std::string> args) {
    args.insert(args.begin(), {"history", "--journal", m_path.toStdString()});
    return RunTool("vennor-cli", args, m_dir);
  }

  QTemporaryDir m_dir;
  QString m_path, m_oldDir;
};

TEST_F(HistoryTest, EventsAndFramesOfTheDayWithFilters) {
  const std::string day = kDay.toString(Qt::ISODate).toStdString();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"every event",
       {"--date", day},
       {"enter 1000 600000 #1", "enter 1000 000001 #2", "enter 1004 600004 #1", "enter 1004 600005 #2",
        "enter 1004 600006 #3", "leave 1000 600000 #1", "enter 1000 300002 #2", "rank 1004 600005 #1 from 2",
        "rank 1004 600004 #2 from 1", "leave 1004 600004 #2", "rank 1004 600006 #2 from 3"}},
      {"one list", {"--date", day, "--list", "1000"},
       {"enter 1000 600000 #1", "enter 1000 000001 #2", "leave 1000 600000 #1", "enter 1000 300002 #2"}},
      {"one code", {"--date", day, "--code", "600004"},
       {"enter 1004 600004 #1", "rank 1004 600004 #2 from 1", "leave 1004 600004 #2"}},
      {"a code on a list it never was on", {"--date", day, "--code", "600004", "--list", "1000"}, {}},
      {"the next day", {"--date", kNextDay.toString(Qt::ISODate).toStdString()}, {"enter 1001 688001 #1"}},
      {"a day without frames", {"--date", "2024-05-08"}, {}},
      {"today (no frames)", {}, {}},
      {"frames",
       {"--date", day, "--frames"},
       {"list 1000 600000,000001", "list 1004 600004,600005,600006", "notice 盘中快讯",
        "list 1000 000001,300002,300002", "list 1004 600005,600004,600006", "list 1004 600005,600006"}},
      {"frames of one list", {"--date", day, "--frames", "--list", "1000"},
       {"list 1000 600000,000001", "list 1000 000001,300002,300002"}},
      {"frames holding a code", {"--date", day, "--frames", "--code", "600004"},
       {"list 1004 600004,600005,600006", "list 1004 600005,600004,600006"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun r = History(row.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Summaries(r), row.lines);
  }
}

// What each kind of event carries: time, name, the values it entered with, had last when it
// left, or moved with.
TEST_F(HistoryTest, EventsCarryTimeNameAndValues) {
  const ToolRun r = History({"--date", kDay.toString(Qt::ISODate).toStdString()});
  ASSERT_EQ(r.lines.size(), 11u) << r.out;
  auto values = [](const QJsonObject& o) { return o["values"].toObject(); };

  const QJsonObject enter = r.lines[0];
  EXPECT_EQ(enter["time"].toString(), "09:30:00.000");
  EXPECT_EQ(enter["atMs"].toInteger(), At(kDay, 9, 30));
  EXPECT_EQ(enter["name"].toString(), QStringLiteral("浦发银行"));
  EXPECT_EQ(values(enter).size(), 11);
  EXPECT_EQ(values(enter)["price"].toDouble(), 1.5);
  EXPECT_EQ(values(enter)["bullCatch"].toDouble(), 1.0);
  EXPECT_TRUE(r.lines[1]["name"].isNull());  // 000001 is not in CodeNameMap.txt

  const QJsonObject leaveFromPicks = r.lines[5];  // 600000 had 1 when it left at 09:32
  EXPECT_EQ(leaveFromPicks["time"].toString(), "09:32:00.000");
  EXPECT_EQ(values(leaveFromPicks)["gainPct"].toDouble(), 1.0);

  const QJsonObject moved = r.lines[7];  // 600005 moved up with its new values
  EXPECT_EQ(moved["name"].toString(), QStringLiteral("白云机场"));
  EXPECT_EQ(moved["oldRank"].toInt(), 2);
  EXPECT_EQ(moved["rank"].toInt(), 1);
  EXPECT_EQ(values(moved)["changePct"].toDouble(), 6.0);

  const QJsonObject left = r.lines[9];  // 600004 left with what it had at 09:33, not at first
  EXPECT_EQ(left["time"].toString(), "09:35:12.345");
  EXPECT_EQ(left["rank"].toInt(), 2);
  EXPECT_EQ(values(left)["price"].toDouble(), 7.5);
  EXPECT_FALSE(left.contains("oldRank"));
}

// A CodeNameMap.txt past the size a table may have (a sparse 3 GiB file without a line end)
// is not read: the events come without names, promptly, and standard error names the file.
// A line of 4,097 bytes costs that line alone: the other names come, and standard error
// names the line.
TEST_F(HistoryTest, ANameFilePastItsBoundsIsSkippedAndTheEventsStillCome) {
  struct Case {
    const char* name;
    void (*make)(QFile&);
    const char* why;
    bool named;  // 600000 comes with its name from the file
  };
  const Case cases[] = {
      {"sparse 3 GiB", [](QFile& f) { ASSERT_TRUE(f.resize(3LL << 30)); }, "CodeNameMap.txt not read: ", false},
      {"a line of 4,097 bytes",
       [](QFile& f) { f.write(QStringEncoder("GBK").encode(QStringLiteral("600000,浦发银行\r\n")) + "600005," + QByteArray(4090, 'x') + "\r\n"); },
       "CodeNameMap.txt: line 2 skipped, over 4096 bytes long", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile names(QStringLiteral("CodeNameMap.txt"));
      ASSERT_TRUE(names.open(QIODevice::WriteOnly | QIODevice::Truncate));
      c.make(names);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const ToolRun r = History({"--date", kDay.toString(Qt::ISODate).toStdString()});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "a file that is not read costs no time";
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 11u) << r.out;
    int named = 0;
    for (const QJsonObject& line : r.lines) {
      if (c.named && line["code"].toString() == QStringLiteral("600000")) {
        EXPECT_EQ(line["name"].toString(), QStringLiteral("浦发银行"));
        ++named;
      } else {
        EXPECT_TRUE(line["name"].isNull());
      }
    }
    EXPECT_EQ(named > 0, c.named);
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

// A day the window wrote with its own events and alerts: the events' lines with the run's
// logins, outages, closes and the replay between them (a list is read afresh after each), a
// list named by its title, frames with their time, the alerts, and a stock's summary with the
// figures worked out by hand; names from the window's data folder when the current one has none.
TEST_F(HistoryTest, TheWindowsEventsAlertsAndASummary) {
  using journal::SessionEvent;
  const QString path = m_dir.filePath("day.sqlite");
  auto alert = [](std::int64_t atMs, const char* rule) {
    journal::AlertEntry a;
    a.atMs = atMs;
    a.rule = QString::fromLatin1(rule);
    a.code = QStringLiteral("600004");
    a.listId = 1004;
    a.listTitle = QStringLiteral("综合Vennor");
    a.rank = 1;
    a.price = QStringLiteral("10.00");
    a.summary = QStringLiteral("600004 进入 综合Vennor");
    return a;
  };
  {
    Journal j(Options(path));
    j.Start();
    const auto list = [&j](std::int64_t atMs, const std::vector<std::pair<std::string, float>>& records) {
      const auto bytes = Records(records);
      j.RecordList(atMs, 1004, bytes.data(), static_cast<int>(records.size()));
    };
    j.RecordEvent({At(kDay, 9, 29), SessionEvent::Login, QStringLiteral("127.0.0.1")});
    list(At(kDay, 9, 30), {{"600004", 1}, {"600005", 2}});
    j.RecordAlert(alert(At(kDay, 9, 30, 1), "watched"));
    j.RecordEvent({At(kDay, 9, 31), SessionEvent::OutageStart, QStringLiteral("连接中断")});
    j.RecordEvent({At(kDay, 9, 33), SessionEvent::OutageEnd, QString()});
    j.RecordEvent({At(kDay, 9, 33), SessionEvent::Connected, QString()});
    list(At(kDay, 9, 33), {{"600005", 2}, {"600004", 1}});
    j.RecordEvent({At(kDay, 9, 40), SessionEvent::WindowClosed, QString()});
    j.RecordEvent({At(kDay, 9, 50), SessionEvent::Login, QStringLiteral("127.0.0.1")});
    list(At(kDay, 9, 51), {{"600004", 1}});
    j.RecordEvent({At(kDay, 9, 55), SessionEvent::Replay, QStringLiteral("2024-05-03")});
    j.RecordAlert(alert(At(kDay, 9, 56), "ranking_top"));
    j.RecordEvent({At(kDay, 10, 0), SessionEvent::WindowClosed, QString()});
    j.Stop();
  }
  const std::string day = kDay.toString(Qt::ISODate).toStdString();
  auto run = [&](std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"history", "--journal", path.toStdString(), "--date", day});
    return RunTool("vennor-cli", args, m_dir, env);
  };
  auto brief = [](const ToolRun& r) {
    std::vector<std::string> s;
    for (const QJsonObject& o : r.lines) s.push_back(o.contains("code") ? Summary(o) : o["type"].toString().toStdString());
    return s;
  };
  const std::vector<std::string> events = {
      "login", "enter 1004 600004 #1", "enter 1004 600005 #2", "outage_start", "outage_end", "enter 1004 600005 #1",
      "enter 1004 600004 #2", "window_closed", "login", "enter 1004 600004 #1", "replay", "window_closed"};
  for (const char* list : {"1004", "综合Vennor"}) {
    SCOPED_TRACE(list);
    const ToolRun r = run({"--list", list});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(brief(r), events);
    for (const QJsonObject& o : r.lines) {
      if (o.contains("code")) {
        EXPECT_EQ(o["list"].toString(), QStringLiteral("综合Vennor"));
      }
    }
    ASSERT_EQ(r.lines.size(), events.size());
    EXPECT_EQ(r.lines[3]["detail"].toString(), QStringLiteral("连接中断"));
    EXPECT_EQ(r.lines[3]["time"].toString(), "09:31:00.000");
    EXPECT_EQ(r.lines[10]["detail"].toString(), "2024-05-03");
  }

  const ToolRun frames = run({"--frames"});
  EXPECT_EQ(frames.status, 0) << frames.err;
  ASSERT_EQ(frames.lines.size(), 3u) << "the frames alone";
  EXPECT_EQ(frames.lines[0]["type"].toString(), "list");
  EXPECT_EQ(frames.lines[0]["time"].toString(), "09:30:00.000");
  EXPECT_EQ(frames.lines[0]["atMs"].toInteger(), At(kDay, 9, 30));
  EXPECT_EQ(frames.lines[0]["list"].toString(), QStringLiteral("综合Vennor"));

  const ToolRun alerts = run({"--alerts"});
  EXPECT_EQ(alerts.status, 0) << alerts.err;
  ASSERT_EQ(alerts.lines.size(), 2u) << alerts.out;
  EXPECT_EQ(alerts.lines[0]["rule"].toString(), "watched");
  EXPECT_EQ(alerts.lines[0]["time"].toString(), "09:30:01.000");
  EXPECT_EQ(alerts.lines[0]["list"].toString(), QStringLiteral("综合Vennor"));
  EXPECT_EQ(alerts.lines[0]["summary"].toString(), QStringLiteral("600004 进入 综合Vennor"));
  EXPECT_EQ(alerts.lines[1]["rule"].toString(), "ranking_top");

  // Entered at 09:30, 09:33 and 09:51; counted until the outage (09:31), the close (09:40) and
  // the last close (10:00): 1 + 7 + 9 minutes.
  const QString elsewhere = m_dir.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath("data/vennor")));
  {
    QFile names(m_dir.filePath("data/vennor/CodeNameMap.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    names.write(QStringEncoder("GBK").encode(QStringLiteral("600004,招商银行\r\n")));
  }
  QDir::setCurrent(elsewhere);
  const ToolRun summary = run({"--summary", "--code", "600004"}, {"XDG_DATA_HOME=" + m_dir.filePath("data").toStdString()});
  const ToolRun named = run({"--code", "600004"}, {"XDG_DATA_HOME=" + m_dir.filePath("data").toStdString()});
  QDir::setCurrent(m_dir.path());
  EXPECT_EQ(summary.status, 0) << summary.err;
  ASSERT_EQ(summary.lines.size(), 1u) << summary.out;
  const QJsonObject s = summary.lines[0];
  EXPECT_EQ(s["name"].toString(), QStringLiteral("招商银行"));
  EXPECT_EQ(s["bestRank"].toInt(), 1);
  EXPECT_EQ(s["latestRank"].toInt(), 1);
  const QJsonArray stays = s["lists"].toArray();
  ASSERT_EQ(stays.size(), 5);
  const QJsonObject ranking = stays[4].toObject();
  EXPECT_EQ(ranking["list"].toString(), QStringLiteral("综合Vennor"));
  EXPECT_EQ(ranking["entries"].toInt(), 3);
  EXPECT_EQ(ranking["msInList"].toInteger(), 17 * 60000);
  EXPECT_EQ(ranking["firstEnter"].toString(), "09:30:00.000");
  EXPECT_TRUE(stays[0].toObject()["firstEnter"].isNull());
  const QJsonArray gaps = s["gaps"].toArray();
  ASSERT_EQ(gaps.size(), 2);
  EXPECT_EQ(gaps[0].toObject()["why"].toString(), "feed_down");
  EXPECT_EQ(gaps[0].toObject()["from"].toString(), "09:31:00.000");
  EXPECT_EQ(gaps[0].toObject()["to"].toString(), "09:33:00.000");
  EXPECT_EQ(gaps[1].toObject()["why"].toString(), "window_closed");
  EXPECT_EQ(gaps[1].toObject()["from"].toString(), "09:40:00.000");
  ASSERT_FALSE(named.lines.empty()) << named.err;
  EXPECT_EQ(named.lines[1]["name"].toString(), QStringLiteral("招商银行"));

  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Bad& b : std::vector<Bad>{{{"--summary"}, "--summary needs --code"},
                                       {{"--summary", "--frames", "--code", "600004"}, "exclude each other"},
                                       {{"--alerts", "--frames"}, "exclude each other"},
                                       {{"--list", "综合"}, "bad value for --list"},
                                       {{"--summary", "--code", "60-004"}, "bad value for --code"}}) {
    SCOPED_TRACE(b.args[0]);
    const ToolRun r = run(b.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Journals that cannot be read and options that are not understood: a message on standard
// error, nothing on standard output, a non-zero status.
TEST_F(HistoryTest, ErrorsGoToStandardErrorWithAStatus) {
  const QString garbage = m_dir.filePath("garbage.sqlite");
  {
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  const QString foreign = m_dir.filePath("foreign.sqlite");
  const QString newer = m_dir.filePath("newer.sqlite");
  WriteJournal(newer, {kEntries[0]});
  const std::string newerVersion = "PRAGMA user_version = " + std::to_string(journal::kSchemaVersion + 1);
  for (const auto& [path, sql] : {std::pair<QString, std::string>{foreign, "CREATE TABLE t(x)"}, std::pair{newer, newerVersion}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string missing = m_dir.filePath("none/journal.sqlite").toStdString();
  const std::vector<Row> rows = {
      {{"--journal", missing}, 1, "no journal at"},
      {{"--journal", garbage.toStdString()}, 1, "is not a Vennor journal"},
      {{"--journal", foreign.toStdString()}, 1, "is not a Vennor journal"},
      {{"--journal", newer.toStdString()}, 1, "newer than this program's"},
      {{"--date", "2024-02-30"}, 2, "bad value for --date"},
      {{"--date", "yesterday"}, 2, "bad value for --date"},
      {{"--date"}, 2, "--date needs a value"},
      {{"--list", "999"}, 2, "bad value for --list"},
      {{"--list", "1005"}, 2, "bad value for --list"},
      {{"--list", "1000x"}, 2, "bad value for --list"},
      {{"--code", ""}, 2, "bad value for --code"},
      {{"--code", "6000001"}, 2, "bad value for --code"},
      {{"--code", "60 00"}, 2, "bad value for --code"},
      {{"--bogus"}, 2, "unknown option --bogus"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    const ToolRun r = History(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The newer journal is left as it was.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(newer).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT 1 FROM frame", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The window keeps writing while history reads: each answer has what was written by then, and
// the reader changes nothing in the file.
TEST(HistoryWhileWriting, ReadsWhatTheWriterHasWrittenSoFar) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("journal.sqlite");
  const QDate today = QDate::currentDate();
  Journal journal(Options(path));
  journal.Start();
  const std::vector<std::string> args = {"history", "--journal", path.toStdString()};
  auto waitWritten = [&](std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (journal.Status().written < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return journal.Status().written >= n;
  };
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  Record(journal, {now, 1000, {{"600000", 1}}, {}});
  ASSERT_TRUE(waitWritten(1));
  ToolRun r = RunTool("vennor-cli", args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Summaries(r), std::vector<std::string>{"enter 1000 600000 #1"});

  Record(journal, {now + 1, 1000, {{"000001", 1}}, {}});
  ASSERT_TRUE(waitWritten(2));
  r = RunTool("vennor-cli", args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Summaries(r), (std::vector<std::string>{"enter 1000 600000 #1", "leave 1000 600000 #1", "enter 1000 000001 #1"}));
  EXPECT_EQ(journal.Status().state, JournalState::Writing);  // the reader took nothing from the writer
  journal.Stop();
  ASSERT_EQ(journal.Status().written, 2u);
  ASSERT_EQ(today, QDate::currentDate()) << "the day changed during the test";

  // With the writer gone the file stays byte for byte as it is. SQLite's companion files of a
  // WAL database may appear beside it (a read-only connection cannot remove them), empty.
  const std::string bytes = testsupport::ReadFile(path.toStdString());
  ASSERT_FALSE(bytes.empty());
  r = RunTool("vennor-cli", args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.size(), 3u);
  EXPECT_TRUE(testsupport::ReadFile(path.toStdString()) == bytes);
  EXPECT_EQ(testsupport::ReadFile(path.toStdString() + "-wal"), "");
}

// ---- feed-server --replay -------------------------------------------------------------

// A client of the client's own receiver, with a watchdog against hangs.
struct Receiver {
  explicit Receiver(const std::string& address)
      : rx(window, QString::fromStdString(address), SystemSocketStartup::Instance(), [](std::string_view) {}) {}
  struct Got {
    FrameAction action;
    std::int32_t listId;
    std::chrono::steady_clock::time_point at;
  };
  // The next frame; Stopped when none came within `within`.
  Got Next(std::chrono::milliseconds within = 30s) {
    std::jthread watchdog([this, within](std::stop_token stop) {
      if (SystemClock().Sleep(within, stop)) rx.Stop();
    });
    rx.ReceiveFrame();
    return {rx.LastOutcome().action, rx.LastOutcome().listId, std::chrono::steady_clock::now()};
  }
  RecordingWindow window;
  FeedReceiver rx;
};

ChildProcess StartReplay(const std::string& address, std::vector<std::string> args, const std::string& log,
                         const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), {"--address", address});
  ChildProcess p(ToolPath("feed-server"), args, "/dev/null", log, env);
  EXPECT_TRUE(testsupport::WaitForPort(address, 12345, 10s)) << testsupport::ReadFile(log);
  return p;
}

TEST(FeedServerReplay, ServesTheDayAtItsPaceToEveryClientThenIdles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("journal.sqlite");
  WriteJournal(path, {{At(kDay, 9, 30), 1000, {{"600000", 1}}, {}},
                      {At(kDay, 9, 30), 0, {}, QStringLiteral("开盘")},
                      {At(kDay, 9, 31), 1004, {{"600004", 1}}, {}},
                      {At(kNextDay, 9, 30), 1001, {{"688001", 1}}, {}}});
  const std::string log = dir.filePath("feed.log").toStdString();
  {
    // The latest day by default.
    const std::string address = testsupport::UniqueLoopbackAddress();
    ChildProcess server = StartReplay(address, {"--replay", path.toStdString()}, log);
    Receiver client(address);
    ASSERT_TRUE(client.rx.Connect());
    const Receiver::Got got = client.Next();
    EXPECT_EQ(got.action, FrameAction::ListStored);
    EXPECT_EQ(got.listId, 1001);
  }
  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server = StartReplay(address, {"--replay", path.toStdString(), "--date", "2024-05-06", "--speed", "100"}, log);
  for (int connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(connection);
    Receiver client(address);
    ASSERT_TRUE(client.rx.Connect());
    // The server's clock for this connection starts after the connect has been made.
    const auto connected = std::chrono::steady_clock::now();
    const Receiver::Got first = client.Next(), second = client.Next(), third = client.Next();
    EXPECT_EQ(first.action, FrameAction::ListStored);
    EXPECT_EQ(first.listId, 1000);
    EXPECT_EQ(second.action, FrameAction::Notice);
    EXPECT_TRUE(client.rx.NoticeText().endsWith(QStringLiteral("开盘\r\n")));
    EXPECT_EQ(third.action, FrameAction::ListStored);
    EXPECT_EQ(third.listId, 1004);
    // 60 s recorded, a hundred times as fast: 0.6 s. Not sooner (a busy machine only adds to
    // it), and far from the 60 s of a speed left unused.
    EXPECT_GE(third.at - connected, 590ms);
    EXPECT_LT(third.at - connected, 20s);
    // Then the connection stays open with nothing more on it.
    EXPECT_EQ(client.Next(300ms).action, FrameAction::Stopped);
  }
}

// The exchange's day at its edges, on machines in New York (UTC-4 in May), Beijing and UTC:
// history --date and replay --date give the frames of that Beijing date, with Beijing times.
TEST(BeijingDays, HistoryAndReplayGiveTheExchangesDate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("journal.sqlite");
  WriteJournal(path, {{At(kDay, 23, 59, 59, 999), 1000, {{"600000", 1}}, {}},  // New York: 05-06 11:59
                      {At(kNextDay, 0, 0), 1001, {{"600001", 1}}, {}},          // New York: 05-06 12:00
                      {At(kNextDay, 12, 0), 1002, {{"600002", 1}}, {}}});       // New York: 05-07 00:00
  struct Row {
    const char* date;
    std::vector<std::string> lines;
    std::vector<std::string> times;
  };
  const std::vector<Row> rows = {
      {"2024-05-06", {"enter 1000 600000 #1"}, {"23:59:59.999"}},
      {"2024-05-07", {"enter 1001 600001 #1", "enter 1002 600002 #1"}, {"00:00:00.000", "12:00:00.000"}},
      {"2024-05-05", {}, {}},
  };
  for (const char* zone : {"America/New_York", "Asia/Shanghai", "UTC"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(zone) + " " + row.date);
      const ToolRun r = RunTool("vennor-cli", {"history", "--journal", path.toStdString(), "--date", row.date}, dir,
                                {std::string("TZ=") + zone});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Summaries(r), row.lines);
      std::vector<std::string> times;
      for (const QJsonObject& o : r.lines) times.push_back(o["time"].toString().toStdString());
      EXPECT_EQ(times, row.times);
    }
  }
  const std::string log = dir.filePath("feed.log").toStdString();
  for (const std::vector<std::string>& date : {std::vector<std::string>{"--date", "2024-05-07"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(date.empty() ? "the latest day" : "--date 2024-05-07");
    std::vector<std::string> args = {"--replay", path.toStdString(), "--speed", "100000"};
    args.insert(args.end(), date.begin(), date.end());
    const std::string address = testsupport::UniqueLoopbackAddress();
    ChildProcess server = StartReplay(address, args, log, {"TZ=America/New_York"});
    Receiver client(address);
    ASSERT_TRUE(client.rx.Connect());
    EXPECT_EQ(client.Next().listId, 1001);
    EXPECT_EQ(client.Next().listId, 1002);
    EXPECT_EQ(client.Next(300ms).action, FrameAction::Stopped);
  }
  const std::string address = testsupport::UniqueLoopbackAddress();
  ChildProcess server =
      StartReplay(address, {"--replay", path.toStdString(), "--date", "2024-05-06", "--speed", "100000"}, log, {"TZ=America/New_York"});
  Receiver client(address);
  ASSERT_TRUE(client.rx.Connect());
  EXPECT_EQ(client.Next().listId, 1000);
  EXPECT_EQ(client.Next(300ms).action, FrameAction::Stopped);
}

TEST(FeedServerReplay, RefusesWhatItCannotReplay) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("journal.sqlite");
  WriteJournal(path, {kEntries[0]});
  const QString empty = dir.filePath("empty.sqlite");
  WriteJournal(empty, {});
  struct Row {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Row> rows = {
      {{"--replay", dir.filePath("missing.sqlite").toStdString()}, "no journal at"},
      {{"--replay", empty.toStdString()}, "no frames in"},
      {{"--replay", path.toStdString(), "--date", "2024-05-08"}, "no frames of 2024-05-08"},
      {{"--replay", path.toStdString(), "--date", "2024-5-6"}, "bad value for --date"},
      {{"--replay", path.toStdString(), "--speed", "0"}, "bad value for --speed"},
      {{"--replay", path.toStdString(), "--bad-checksum"}, "--bad-checksum does not work with --replay"},
      {{"--replay", path.toStdString(), "--list-interval-ms", "5"}, "--list-interval-ms does not work with --replay"},
      {{"--speed", "2"}, "--speed needs --replay"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.says);
    std::vector<std::string> args = {"--address", testsupport::UniqueLoopbackAddress()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolRun r = RunTool("feed-server", args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
}

// The hand-made journals (the window's column of the table is checked by the journal's own
// tests): history gives a clear message and status 1 for what is not a journal it can read,
// the replay refuses it before it listens, and neither hangs, spins or takes much memory; a
// genuine day with odd times replays within the day over the speed.
TEST(CraftedJournals, HistoryAndReplay) {
  const std::string day = crafted::kCraftedDay.toString(Qt::ISODate).toStdString();
  crafted::ForEachMadeCase([&](const crafted::Case& c, crafted::Made& made, QTemporaryDir& dir) {
    const std::string path = made.path.toStdString();
    const auto started = std::chrono::steady_clock::now();
    const ToolRun history = RunTool("vennor-cli", {"history", "--journal", path, "--date", day, "--frames"}, dir);
    EXPECT_EQ(history.status, c.historyStatus) << history.err;
    // Names from the file reach the message printable (no escape, vertical tab, form feed or
    // line separator).
    for (const char* control : {"\x1b", "\x0b", "\x0c", "\xe2\x80\xa8"}) EXPECT_EQ(history.err.find(control), std::string::npos);
    if (*c.historySays) {
      EXPECT_NE(history.err.find(c.historySays), std::string::npos) << history.err;
      EXPECT_EQ(history.out, "");
    } else {
      EXPECT_EQ(history.err, "");
      EXPECT_EQ(history.lines.size(), static_cast<std::size_t>(c.frames));
    }
    // A locked file is waited for 5 s before the tool gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    const std::string address = testsupport::UniqueLoopbackAddress();
    const std::vector<std::string> replay = {"--replay", path, "--date", day, "--speed", "100000"};
    if (c.replay == crafted::Replay::Refused) {
      std::vector<std::string> args = {"--address", address};
      args.insert(args.end(), replay.begin(), replay.end());
      const ToolRun r = RunTool("feed-server", args, dir);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.replaySays), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
      return;
    }
    const std::string log = dir.filePath("feed.log").toStdString();
    ChildProcess server = StartReplay(address, replay, log);
    Receiver client(address);
    ASSERT_TRUE(client.rx.Connect());
    const auto connected = std::chrono::steady_clock::now();
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(client.Next().action, FrameAction::ListStored) << i;
    // The day's 24 hours over 100000 are under a second; times taken as they stand would be
    // hours (a 10^12 ms gap) or past any end (INT64 edges).
    EXPECT_LT(std::chrono::steady_clock::now() - connected, 10s);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (testsupport::ReadFile(log).find(c.replaySays) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_NE(testsupport::ReadFile(log).find(c.replaySays), std::string::npos) << testsupport::ReadFile(log);
  });
  // A view of 64 rows of 256 MiB took gigabytes; nothing here holds more than a few frames
  // (the bound leaves room for a sanitizer build).
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "KiB";
}

}  // namespace
