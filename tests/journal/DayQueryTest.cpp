// SPDX-License-Identifier: GPL-3.0-or-later
// The day's queries on journals made by hand (rows put in with SQLite, as the writer stores
// them), against figures worked out by hand.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "journal/CraftedJournals.h"
#include "journal/DayQuery.h"
#include "journal/JournalFile.h"
#include "support/PickRecords.h"

using journal::Gap;
using journal::SessionEvent;

namespace {

constexpr const char* kCode = "300835";
const QString kDay = crafted::kCraftedDay.toString(Qt::ISODate);

// Minutes after 09:30 on the crafted day.
std::int64_t T(int minutes) { return crafted::At(9, 30) + minutes * 60000LL; }

std::string Hex(const QByteArray& bytes) { return "x'" + bytes.toHex().toStdString() + "'"; }

QByteArray Records(const std::vector<const char*>& codes, float price = 10.5f) {
  std::vector<PickRecord> records;
  for (const char* code : codes) {
    records.push_back(testsupport::PickRecordOf(code));
    records.back().price = price;
  }
  const std::vector<std::uint8_t> bytes = testsupport::RecordBytes(records);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// One row of a hand-made day.
struct Step {
  int minute;
  enum What { Event, List, Pass, Alert } what;
  int value = 0;  // Event: the SessionEvent; List: the list id
  std::vector<const char*> codes = {};
  float price = 10.5f;
};
Step Ev(int minute, SessionEvent e) { return {minute, Step::Event, static_cast<int>(e)}; }
Step Ls(int minute, int listId, std::vector<const char*> codes, float price = 10.5f) {
  return {minute, Step::List, listId, std::move(codes), price};
}
Step Ps(int minute) { return {minute, Step::Pass}; }

std::string RowOf(const Step& s) {
  const std::int64_t at = T(s.minute);
  switch (s.what) {
    case Step::Event:
      return crafted::Row(at, Hex(journal::EncodeEvent({at, static_cast<SessionEvent>(s.value), QStringLiteral("127.0.0.1")})),
                          journal::kEventKind, s.value);
    case Step::List:
      return crafted::Row(at, Hex(Records(s.codes, s.price)), kListFrameKind, s.value);
    case Step::Pass: {
      journal::PassEntry p;
      p.labels[0] = QStringLiteral("3000.%1|0.5%").arg(s.minute);
      p.indexChange = {0.5f, -0.25f, static_cast<float>(s.minute), 0.0f};
      return crafted::Row(at, Hex(journal::EncodePass(p)), journal::kPassKind, 0);
    }
    case Step::Alert: {
      journal::AlertEntry a;
      a.rule = QStringLiteral("watched");
      a.code = QString::fromLatin1(kCode);
      a.listId = 1004;
      a.rank = s.value;
      return crafted::Row(at, Hex(journal::EncodeAlert(a)), journal::kAlertKind, 1004);
    }
  }
  return {};
}

void MakeDay(const QString& path, const std::vector<Step>& steps) {
  std::vector<std::string> rows;
  for (const Step& s : steps) rows.push_back(RowOf(s));
  crafted::Genuine(path, rows);
}

struct Stay {
  int listId, entries;
  std::int64_t minutes;   // in the list, whole minutes
  int firstEnterMinute;   // -1: never
};
struct GapAt {
  int from, to;
  Gap::Why why;
  bool operator==(const GapAt&) const = default;
};
struct TrackCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Stay> stays;  // the lists it was in; every other list: never
  int bestRank, latestRank;
  std::vector<GapAt> gaps;
  int events;  // enter and leave events
};

using W = Gap::Why;
constexpr int kP1 = 1000, kP2 = 1001, kRank = 1004;

const std::vector<TrackCase> kTracks = {
    // Enters at 2nd (listed twice: its first place), moves to 1st, leaves at 10, enters again at
    // 3rd at 20 and is still there when the window closes at 30: 9 + 10 minutes.
    {"stays_and_leaves",
     {Ev(0, SessionEvent::Login), Ev(0, SessionEvent::Connected), Ls(1, kRank, {"600000", kCode, kCode}), Ls(5, kRank, {kCode}),
      Ls(10, kRank, {"600000"}), Ls(20, kRank, {"600000", "600001", kCode}), Ev(30, SessionEvent::WindowClosed)},
     {{kRank, 2, 19, 1}}, 1, 3, {}, 3},
    // Closed 11..20; the second run ends in a crash, its last entry a pass at 31; a third run
    // never lists it. 10 + 10 minutes, two entries, two gaps.
    {"restarts",
     {Ev(0, SessionEvent::Login), Ls(1, kP1, {kCode}), Ev(11, SessionEvent::WindowClosed), Ev(20, SessionEvent::Login),
      Ls(21, kP1, {kCode}), Ps(31), Ev(40, SessionEvent::Login), Ls(41, kP1, {"600000"}), Ev(50, SessionEvent::WindowClosed)},
     {{kP1, 2, 20, 1}}, 0, 0, {{11, 20, W::WindowClosed}, {31, 40, W::WindowClosed}}, 2},
    // The feed down 10..15: counting stops there and starts again with the next frame.
    {"outage",
     {Ev(0, SessionEvent::Login), Ls(1, kP2, {kCode}), Ev(10, SessionEvent::OutageStart), Ev(15, SessionEvent::OutageEnd),
      Ev(15, SessionEvent::Connected), Ls(16, kP2, {kCode}), Ls(26, kP2, {}), Ev(30, SessionEvent::WindowClosed)},
     {{kP2, 2, 19, 1}}, 0, 0, {{10, 15, W::FeedDown}}, 3},
    // Still down when the window closes: the outage ends at the close, then the window is shut.
    {"down_at_the_close",
     {Ev(0, SessionEvent::Login), Ls(1, kRank, {kCode}), Ev(5, SessionEvent::OutageStart), Ev(9, SessionEvent::WindowClosed),
      Ev(12, SessionEvent::Login), Ls(13, kRank, {"600000", kCode}), Ev(14, SessionEvent::WindowClosed)},
     {{kRank, 2, 5, 1}}, 1, 2, {{5, 9, W::FeedDown}, {9, 12, W::WindowClosed}}, 2},
    // Frames without any event (a journal of frames only): one run from the first row to the last.
    {"frames_only",
     {Ls(1, kRank, {kCode}), Ls(4, kRank, {"600000"}), Ls(6, kRank, {"600000", kCode}), Ls(10, kRank, {kCode, "600000"})},
     {{kRank, 2, 7, 1}}, 1, 1, {}, 3},
    // A replay's event is no part of the run; a code never listed has no figures.
    {"never_listed",
     {Ev(0, SessionEvent::Login), Ls(1, kRank, {"600000"}), Ev(2, SessionEvent::Replay), Ev(3, SessionEvent::WindowClosed)},
     {}, 0, 0, {}, 0},
};

class DayQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  QString Path() const { return m_dir.filePath(QStringLiteral("journal.sqlite")); }
  std::unique_ptr<journal::JournalReader> Reader() {
    QString error;
    auto reader = journal::JournalReader::Open(Path(), &error);
    EXPECT_TRUE(reader) << error.toStdString();
    return reader;
  }
  QTemporaryDir m_dir;
};

TEST_F(DayQueryTest, TheTrackMatchesFiguresWorkedOutByHand) {
  for (const TrackCase& c : kTracks) {
    SCOPED_TRACE(c.name);
    QFile::remove(Path());
    MakeDay(Path(), c.steps);
    auto reader = Reader();
    ASSERT_TRUE(reader);
    journal::DayTrack track;
    QString error;
    ASSERT_TRUE(journal::ReadTrack(*reader, kDay, QString::fromLatin1(kCode), QStringLiteral("名称"), &track, &error))
        << error.toStdString();
    EXPECT_EQ(track.code, QString::fromLatin1(kCode));
    EXPECT_EQ(track.name, QStringLiteral("名称"));
    for (const auto& stay : track.stays) {
      SCOPED_TRACE(stay.listId);
      Stay want{stay.listId, 0, 0, -1};
      for (const Stay& s : c.stays)
        if (s.listId == stay.listId) want = s;
      EXPECT_EQ(stay.entries, want.entries);
      EXPECT_EQ(stay.msInList, want.minutes * 60000);
      EXPECT_EQ(stay.firstEnterMs, want.firstEnterMinute < 0 ? 0 : T(want.firstEnterMinute));
      EXPECT_FALSE(stay.listTitle.isEmpty());
    }
    EXPECT_EQ(track.bestRank, c.bestRank);
    EXPECT_EQ(track.latestRank, c.latestRank);
    std::vector<GapAt> gaps;
    for (const Gap& g : track.gaps) gaps.push_back({static_cast<int>((g.fromMs - T(0)) / 60000), static_cast<int>((g.toMs - T(0)) / 60000), g.why});
    EXPECT_EQ(gaps, c.gaps);
    EXPECT_EQ(static_cast<int>(track.events.size()), c.events);
  }
}

// The rank points and the event table of one day in full: every change of rank or price, the
// leave as rank 0.
TEST_F(DayQueryTest, RankPointsFollowRankAndPrice) {
  MakeDay(Path(), {Ev(0, SessionEvent::Login), Ls(1, kRank, {"600000", kCode}, 10.0f), Ls(2, kRank, {"600000", kCode}, 11.0f),
                   Ls(3, kRank, {kCode, "600000"}, 11.0f), Ls(4, kRank, {kCode, "600001"}, 11.0f), Ls(5, kRank, {"600000"}),
                   Ev(6, SessionEvent::WindowClosed)});
  auto reader = Reader();
  ASSERT_TRUE(reader);
  journal::DayTrack track;
  QString error;
  ASSERT_TRUE(journal::ReadTrack(*reader, kDay, QString::fromLatin1(kCode), QString(), &track, &error)) << error.toStdString();
  struct P {
    int minute, rank;
    double price;
  };
  const std::vector<P> want = {{1, 2, 10.0}, {2, 2, 11.0}, {3, 1, 11.0}, {5, 0, 0.0}};
  ASSERT_EQ(track.rankPoints.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(track.rankPoints[i].atMs, T(want[i].minute));
    EXPECT_EQ(track.rankPoints[i].rank, want[i].rank);
    EXPECT_DOUBLE_EQ(track.rankPoints[i].price, want[i].price);
  }
  ASSERT_EQ(track.events.size(), 2u);
  EXPECT_TRUE(track.events[0].enter);
  EXPECT_EQ(track.events[0].rank, 2);
  EXPECT_EQ(track.events[0].listTitle, QStringLiteral("综合Vennor"));
  EXPECT_FALSE(track.events[1].enter);
  EXPECT_EQ(track.events[1].atMs, T(5));
}

// A code is matched as the window reads a record's code: whole, and a longer field as its
// first six characters.
TEST_F(DayQueryTest, CodesAreMatchedAsTheWindowReadsThem) {
  MakeDay(Path(), {Ev(0, SessionEvent::Login), Ls(1, kRank, {"AAPL1", "AAP", "AAPL", "6000001"}), Ev(2, SessionEvent::WindowClosed)});
  auto reader = Reader();
  ASSERT_TRUE(reader);
  const struct {
    const char* code;
    int rank;
  } cases[] = {{"AAPL", 3}, {"AAP", 2}, {"AAPL1", 1}, {"600000", 4}, {"AA", 0}, {"aapl", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    journal::DayTrack track;
    QString error;
    ASSERT_TRUE(journal::ReadTrack(*reader, kDay, QString::fromLatin1(c.code), QString(), &track, &error)) << error.toStdString();
    EXPECT_EQ(track.bestRank, c.rank);
  }
}

// The market's day (its passes with the gaps that cut them), the alerts newest first and the
// events in order.
TEST_F(DayQueryTest, MarketDayAlertsAndEvents) {
  MakeDay(Path(), {Ev(0, SessionEvent::Login), Ps(1), Ls(1, kRank, {kCode}), Step{2, Step::Alert, 1}, Ps(3),
                   Ev(4, SessionEvent::WindowClosed), Ev(8, SessionEvent::Login), Ps(9), Step{10, Step::Alert, 5}, Ps(11)});
  auto reader = Reader();
  ASSERT_TRUE(reader);
  QString error;
  journal::MarketDay market;
  ASSERT_TRUE(journal::ReadMarketDay(*reader, kDay, &market, &error)) << error.toStdString();
  ASSERT_EQ(market.passes.size(), 4u);
  EXPECT_EQ(market.passes[0].atMs, T(1));
  EXPECT_EQ(market.passes[3].labels[0], QStringLiteral("3000.11|0.5%"));
  EXPECT_EQ(market.passes[3].indexChange[2], 11.0f);
  ASSERT_EQ(market.gaps.size(), 1u);
  EXPECT_EQ(market.gaps[0].fromMs, T(4));
  EXPECT_EQ(market.gaps[0].toMs, T(8));

  std::vector<journal::AlertEntry> alerts;
  ASSERT_TRUE(journal::ReadAlerts(*reader, kDay, &alerts, &error)) << error.toStdString();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].rank, 5);
  EXPECT_EQ(alerts[0].atMs, T(10));
  EXPECT_EQ(alerts[1].code, QString::fromLatin1(kCode));
  EXPECT_EQ(alerts[1].listId, 1004);

  std::vector<journal::EventEntry> events;
  ASSERT_TRUE(journal::ReadEvents(*reader, kDay, &events, &error)) << error.toStdString();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].event, SessionEvent::WindowClosed);
  EXPECT_EQ(events[2].detail, QStringLiteral("127.0.0.1"));

  // The frames' readers see the frames alone.
  std::vector<journal::StoredFrame> frames;
  ASSERT_TRUE(reader->ReadDayAfter(kDay, 0, 100, &frames, &error));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, kListFrameKind);
}

// What a window shows when a query cannot answer: damaged rows, a stop, a code of another
// shape, a journal of a newer schema or none.
TEST_F(DayQueryTest, FaultsGiveAClearText) {
  const std::string login = RowOf(Ev(0, SessionEvent::Login));
  struct Fault {
    const char* name;
    std::vector<std::string> rows;
  };
  const std::vector<Fault> damaged = {
      {"event_payload_cut", {login, crafted::Row(T(1), "x'0500000041'", journal::kEventKind, 1)}},
      {"unknown_event", {login, crafted::Row(T(1), Hex(journal::EncodeEvent({})), journal::kEventKind, 99)}},
      {"pass_with_list", {login, crafted::Row(T(1), Hex(journal::EncodePass({})), journal::kPassKind, 1000)}},
      {"alert_fields_short", {login, crafted::Row(T(1), Hex(journal::EncodeEvent({})), journal::kAlertKind, 0)}},
      {"unknown_kind", {login, crafted::Row(T(1), "x''", 7, 0)}},
      {"text_payload", {login, crafted::Row(T(1), "'text'", journal::kPassKind, 0)}},
  };
  for (const Fault& f : damaged) {
    SCOPED_TRACE(f.name);
    QFile::remove(Path());
    crafted::Genuine(Path(), f.rows);
    auto reader = Reader();
    ASSERT_TRUE(reader);
    QString error;
    journal::DayTrack track;
    journal::MarketDay market;
    std::vector<journal::AlertEntry> alerts;
    EXPECT_FALSE(journal::ReadTrack(*reader, kDay, QStringLiteral("600000"), QString(), &track, &error));
    EXPECT_EQ(error, QStringLiteral("日志损坏"));
    if (std::string(f.name) == "alert_fields_short") {
      EXPECT_FALSE(journal::ReadAlerts(*reader, kDay, &alerts, &error));
      EXPECT_EQ(error, QStringLiteral("日志损坏"));
    }
  }

  QFile::remove(Path());
  MakeDay(Path(), {Ev(0, SessionEvent::Login), Ls(1, kRank, {kCode})});
  auto reader = Reader();
  ASSERT_TRUE(reader);
  QString error;
  journal::DayTrack track;
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(journal::ReadTrack(*reader, kDay, QString::fromLatin1(kCode), QString(), &track, &error, stopped.get_token()));
  EXPECT_EQ(error, QStringLiteral("已取消"));
  for (const char* code : {"", "3008351", "30 835", "30083'", "三"}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(journal::IsTrackCode(QString::fromUtf8(code)));
    EXPECT_FALSE(journal::ReadTrack(*reader, kDay, QString::fromUtf8(code), QString(), &track, &error));
    EXPECT_FALSE(error.isEmpty());
  }
  EXPECT_TRUE(journal::IsTrackCode(QStringLiteral("AAPL1")));
  reader.reset();

  journal::ReadFault fault = journal::ReadFault::None;
  crafted::Exec(Path(), "PRAGMA user_version = " + std::to_string(journal::kSchemaVersion + 1));
  EXPECT_FALSE(journal::JournalReader::Open(Path(), nullptr, &fault));
  EXPECT_EQ(journal::ReadFaultText(fault), QStringLiteral("日志版本较新"));
  EXPECT_FALSE(journal::JournalReader::Open(m_dir.filePath(QStringLiteral("none.sqlite")), nullptr, &fault));
  EXPECT_EQ(fault, journal::ReadFault::Missing);
  const QString foreign = m_dir.filePath(QStringLiteral("foreign.sqlite"));
  crafted::Exec(foreign, "CREATE TABLE frame(x)");
  EXPECT_FALSE(journal::JournalReader::Open(foreign, nullptr, &fault));
  EXPECT_EQ(journal::ReadFaultText(fault), QStringLiteral("不是日志文件"));
  QFile garbage(m_dir.filePath(QStringLiteral("garbage.sqlite")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(8192, 'x'));
  garbage.close();
  EXPECT_FALSE(journal::JournalReader::Open(garbage.fileName(), nullptr, &fault));
  EXPECT_EQ(journal::ReadFaultText(fault), QStringLiteral("日志损坏"));
  // The day's views open the journal so.
  QString error2;
  EXPECT_FALSE(journal::OpenDayReader(garbage.fileName(), &error2));
  EXPECT_EQ(error2, QStringLiteral("日志损坏"));
  EXPECT_FALSE(journal::OpenDayReader(Path(), &error2));
  EXPECT_EQ(error2, QStringLiteral("日志版本较新"));
  EXPECT_FALSE(journal::OpenDayReader(m_dir.filePath(QStringLiteral("none.sqlite")), &error2));
  EXPECT_EQ(error2, QStringLiteral("没有日志"));
}

}  // namespace
