// SPDX-License-Identifier: GPL-3.0-or-later
// vennor --replay: a hand-made journal played into the real window, frame by frame as the
// lists draw live frames; the strip that says so; a journal left as it was; the journals it
// refuses before any window opens; a window closed in the middle of the day.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CraftedJournals.h"
#include "app/VennorApp.h"
#include "app/VennorDlg.h"
#include "journal/DayQuery.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "journal/ReplayDay.h"
#include "res/resource.h"
#include "support/PickRecords.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

PickRecord Record(const char* code, float changePct) {
  PickRecord r = testsupport::PickRecordOf(code);
  r.price = 10.5f;
  r.changePct = changePct;
  return r;
}

std::string Blob(const QByteArray& bytes) { return "x'" + bytes.toHex().toStdString() + "'"; }

std::string RecordsBlob(const std::vector<PickRecord>& records) {
  const std::vector<std::uint8_t> bytes = testsupport::RecordBytes(records);
  return Blob(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

// `n` records whose codes are `prefix` and the row number, two digits.
std::vector<PickRecord> Numbered(const char* prefix, int n, float changePct = 1.0f) {
  std::vector<PickRecord> out;
  for (int i = 0; i < n; ++i) out.push_back(Record((std::string(prefix) + (i < 10 ? "0" : "") + std::to_string(i)).c_str(), changePct));
  return out;
}

std::string ListRow(std::int64_t atMs, int listId, const std::vector<PickRecord>& records) {
  return crafted::Row(atMs, RecordsBlob(records), kListFrameKind, listId);
}

std::string NoticeRow(std::int64_t atMs, const QString& text) {
  return crafted::Row(atMs, Blob(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)), kNoticeFrameKind, 0);
}

std::string PassRow(std::int64_t atMs, const journal::PassEntry& pass) {
  return crafted::Row(atMs, Blob(journal::EncodePass(pass)), journal::kPassKind, 0);
}

const QString kDay = crafted::kCraftedDay.toString(Qt::ISODate);

// Every row of `day` as text (id, time, kind, list id, payload), in order.
std::vector<std::string> Rows(const QString& path, const QString& day) {
  QString error;
  const auto reader = journal::JournalReader::Open(path, &error);
  EXPECT_TRUE(reader) << error.toStdString();
  std::vector<std::string> out;
  std::vector<journal::StoredFrame> piece;
  if (!reader || !reader->ReadEntriesAfter(day, 0, 100000, 0, &piece, &error)) return out;
  for (const journal::StoredFrame& f : piece)
    out.push_back(std::to_string(f.id) + " " + std::to_string(f.atMs) + " " + std::to_string(f.kind) + " " +
                  std::to_string(f.listId) + " " + f.payload.toHex().toStdString());
  return out;
}

std::int64_t At(int hour, int minute, int second) {
  return QDateTime(crafted::kCraftedDay, QTime(hour, minute, second), BeijingZone()).toMSecsSinceEpoch();
}

class ReplayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_dir.isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());  // CodeNameMap.txt is read from here
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    m_path = journal::DefaultJournalPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_path).absolutePath()));
  }
  void TearDown() override {
    m_dlg.reset();
    qputenv("XDG_DATA_HOME", m_oldDataHome);
    QDir::setCurrent(m_oldDir);
  }

  // The window replaying kDay of the journal at `speed`, each played step seen by `observer`.
  void Open(double speed, std::function<void(const ReplayProgress&)> observer = {}) {
    m_dlg = std::make_unique<CVennorDlg>(m_presenter);
    m_dlg->SessionPart().SetReplay(m_path, kDay, speed);
    if (observer) m_dlg->SessionPart().SetReplayObserver(std::move(observer));
    ASSERT_TRUE(m_dlg->Create());
  }
  bool WaitForEnd(std::chrono::milliseconds bound = 20s) {
    return WaitUntil([&] { return m_dlg->SessionPart().ReplayProgressNow().state != ReplayProgress::State::Playing; }, bound);
  }
  std::chrono::milliseconds Close() {
    const auto t0 = std::chrono::steady_clock::now();
    m_dlg->SendCommand(IDCANCEL);
    m_dlg.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }
  // The codes (column `col`) of every row of the list with template id `id`.
  QStringList Column(int id, int col) {
    CXListCtrl& list = *m_dlg->ListControl(id);
    QStringList out;
    for (int r = 0; r < list.GetItemCount(); ++r) out << list.GetItemText(r, col);
    return out;
  }

  QTemporaryDir m_dir;
  QString m_oldDir;
  QByteArray m_oldDataHome;
  QString m_path;
  RecordingPresenter m_presenter;
  std::unique_ptr<CVennorDlg> m_dlg;
};

QStringList Codes(const std::vector<PickRecord>& records, int from, int to) {
  QStringList out;
  for (int i = from; i < to; ++i) out << QString::fromLatin1(records[static_cast<std::size_t>(i)].code.data());
  return out;
}

QStringList Repeat(const QString& text, int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << text;
  return out;
}

TEST_F(ReplayWindowTest, PlaysTheDayFrameByFrameAndLeavesTheJournalAsItWas) {
  const std::vector<PickRecord> two = {Record("600001", 1.5f), Record("600002", -0.5f)};
  const std::vector<PickRecord> ranking20 = Numbered("3000", 20);
  const std::vector<PickRecord> ranking5 = Numbered("3001", 5, -1.0f);
  const std::vector<PickRecord> eight = Numbered("0020", 8);
  const std::vector<PickRecord> one = {Record("600003", 0.0f)};
  journal::PassEntry pass;
  for (int l = 0; l < kStatusLabelCount; ++l) pass.labels[static_cast<std::size_t>(l)] = QString::number(100 + l);
  pass.labels[0] = QStringLiteral("3051.20|-1.25%");
  pass.indexChange = {-1.25f, 0.5f, 0.0f, 2.0f};
  pass.staleSources = SourceBit(OverviewSource::LimitStats);
  crafted::Genuine(m_path, {ListRow(At(9, 30, 0), 1000, two), ListRow(At(9, 30, 1), 1004, ranking20),
                            NoticeRow(At(9, 30, 2), QStringLiteral("午间提示: 注意风险")),
                            PassRow(At(9, 30, 2) + 500, pass),
                            ListRow(At(9, 30, 3), 1004, ranking5), ListRow(At(9, 30, 4), 1002, eight),
                            ListRow(At(9, 31, 5), 1000, one)});
  {
    QFile names(QStringLiteral("CodeNameMap.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    names.write(QStringEncoder("GBK").encode(QStringLiteral("600001,浦发银行\r\n")));
  }
  const std::vector<std::string> before = Rows(m_path, kDay);

  // What the list each frame went to shows once it is drawn (one column: the pick lists'
  // codes, the ranking list's codes), and the strip's recorded time.
  struct Step {
    int list;  // template id; 0 for a notice, a status label's id for a pass
    int col;
    QStringList shows;
    const char* at;
  };
  const QString empty;
  const std::vector<Step> steps = {
      {IDC_PICK_LIST1, 0, QStringList{"600001", "600002"} + Repeat(empty, 4), "09:30:00"},  // rows 2..5 emptied
      {IDC_RANKING_LIST, 1, Codes(ranking20, 0, 20), "09:30:01"},
      {0, 0, {}, "09:30:02"},
      {IDC_SH_INDEX, 0, {"3051.20|-1.25%"}, "09:30:02"},
      // Rows beyond the new count keep the earlier frame's records.
      {IDC_RANKING_LIST, 1, Codes(ranking5, 0, 5) + Codes(ranking20, 5, 20), "09:30:03"},
      {IDC_PICK_LIST3, 0, Codes(eight, 0, 4), "09:30:04"},  // four rows: the first four records
      {IDC_PICK_LIST1, 0, QStringList{"600003"} + Repeat(empty, 5), "09:31:05"},
  };
  std::vector<QStringList> seen;
  std::vector<QString> strips;
  QString firstName;
  Open(1000, [&](const ReplayProgress& p) {
    if (p.state != ReplayProgress::State::Playing) return;
    const std::size_t i = seen.size();
    QStringList shows;
    if (i < steps.size() && steps[i].list == IDC_SH_INDEX) shows << m_dlg->GetDlgItemText(IDC_SH_INDEX);
    else if (i < steps.size() && steps[i].list != 0) shows = Column(steps[i].list, steps[i].col);
    seen.push_back(shows);
    strips.push_back(m_dlg->Strip().View().text);
    if (i == 0) firstName = m_dlg->ListControl(IDC_PICK_LIST1)->GetItemText(0, 1);
  });
  EXPECT_FALSE(m_dlg->GetDlgItem(IDC_LOGIN_BUTTON)->isEnabled());
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(m_dlg->SessionPart().ReplayProgressNow().state, ReplayProgress::State::Ended) << m_dlg->SessionPart().ReplayProgressNow().problem.toStdString();
  ASSERT_EQ(seen.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(seen[i], steps[i].shows);
    EXPECT_EQ(strips[i], QStringLiteral("回放 %1 ×1000 %2").arg(kDay, QLatin1String(steps[i].at)));
  }
  EXPECT_EQ(m_dlg->Strip().View().text, QStringLiteral("回放 %1 ×1000 09:31:05 · 回放结束").arg(kDay));
  EXPECT_FALSE(m_dlg->Strip().View().warning);
  // Blue, which no live strip is (grey, or amber for a warning).
  const QLabel* strip = m_dlg->Window()->findChild<QLabel*>(QStringLiteral("statusStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->palette().color(QPalette::Window), QColor(214, 230, 252));
  EXPECT_EQ(strip->palette().color(QPalette::WindowText), QColor(0, 40, 112));

  // The drawing is the live one: names from CodeNameMap.txt, colours by the change, the
  // ranking list's row numbers.
  EXPECT_EQ(firstName, QStringLiteral("浦发银行"));
  CXListCtrl& pick1 = *m_dlg->ListControl(IDC_PICK_LIST1);
  EXPECT_EQ(pick1.GetItemText(0, 1), "--");
  EXPECT_EQ(pick1.GetItemTextColor(0, 3), RGB(0, 205, 0));
  EXPECT_EQ(pick1.GetItemBkColor(1, 0), RGB(240, 240, 240));
  EXPECT_EQ(m_dlg->ListControl(IDC_RANKING_LIST)->GetItemText(19, 0), "20");
  EXPECT_TRUE(m_dlg->GetDlgItemText(IDC_NOTICE_EDIT).endsWith(QStringLiteral("午间提示: 注意风险\r\n")))
      << m_dlg->GetDlgItemText(IDC_NOTICE_EDIT).toStdString();
  // The status bar as the pass left it, its colours from the recorded changes and stale bits.
  EXPECT_EQ(m_dlg->GetDlgItemText(IDC_ADVANCE_COUNT), "104");
  EXPECT_EQ(m_dlg->IndexChanges()[0].load(), -1.25f);
  EXPECT_EQ(m_dlg->Strip().StaleSources(), SourceBit(OverviewSource::LimitStats));
  EXPECT_EQ(m_dlg->SessionPart().Current()->Feed().Status().state, FeedState::NotConnected);
  // The replay and render workers end with the day.
  EXPECT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().RunningWorkers() == 0; }, 10s)) << m_dlg->SessionPart().RunningWorkers();

  // The replay holds no claim on the journal: a live window's writer takes it at once.
  {
    JournalOptions options;
    options.path = m_path;
    options.removeOldDays = false;
    Journal live(options);
    live.Start();
    EXPECT_TRUE(WaitUntil([&] { return live.Status().state == JournalState::Writing; }, 10s))
        << static_cast<int>(live.Status().state);
  }
  Close();
  // The day as it was, and one entry more: the marker of this replay, filed under today.
  EXPECT_EQ(Rows(m_path, kDay), before);
  QString error;
  const auto reader = journal::JournalReader::Open(m_path, &error);
  ASSERT_TRUE(reader) << error.toStdString();
  const std::vector<QString> days = reader->Days();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], kDay);
  std::vector<journal::EventEntry> events;
  ASSERT_TRUE(journal::ReadEvents(*reader, days[1], &events, &error)) << error.toStdString();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, journal::SessionEvent::Replay);
  EXPECT_EQ(events[0].detail, kDay);
  EXPECT_EQ(Rows(m_path, days[1]).size(), 1u);
  EXPECT_TRUE(m_presenter.shown.empty());

  // Another replay without a date still finds the day: the marker's day has no frames.
  QString latest, refusal;
  EXPECT_TRUE(journal::ChooseReplayDay(m_path, &latest, &refusal)) << refusal.toStdString();
  EXPECT_EQ(latest, kDay);
}

TEST_F(ReplayWindowTest, ClosesPromptlyAtAnyMoment) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    double speed;
    long long closeAfter;  // frames played
  };
  std::vector<std::string> busy;
  for (int i = 0; i < 3000; ++i) busy.push_back(ListRow(At(10, 0, 0) + 5 * i, 1000 + i % 5, Numbered("6000", 4)));
  const Case cases[] = {
      {"mid-play", busy, 1, 20},
      // The window closed for lunch: four hours with nothing between two frames.
      {"long pause", {ListRow(At(9, 30, 0), 1000, Numbered("6000", 2)), ListRow(At(13, 30, 0), 1000, Numbered("6001", 2))}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(m_path);
    crafted::Genuine(m_path, c.rows);
    Open(c.speed);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->SessionPart().ReplayProgressNow().frames >= c.closeAfter; }, 20s));
    EXPECT_EQ(m_dlg->SessionPart().ReplayProgressNow().state, ReplayProgress::State::Playing);
    EXPECT_LT(Close(), kCloseBound);
  }
}

TEST_F(ReplayWindowTest, DamageLaterInTheDayEndsTheReplayInTheStrip) {
  // The first frame plays; the row after it is not one the journal writes.
  crafted::Genuine(m_path, {ListRow(At(9, 30, 0), 1000, Numbered("6000", 2)), crafted::Row(At(9, 30, 1), "'text, not a blob'")});
  Open(1000);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(m_dlg->SessionPart().ReplayProgressNow().state, ReplayProgress::State::Failed);
  EXPECT_EQ(m_dlg->SessionPart().ReplayProgressNow().frames, 1);
  EXPECT_TRUE(m_dlg->Strip().View().text.startsWith(QStringLiteral("回放 %1 ×1000 09:30:00 · 回放中断: ").arg(kDay)))
      << m_dlg->Strip().View().text.toStdString();
  EXPECT_TRUE(m_dlg->Strip().View().warning);
  EXPECT_EQ(m_dlg->ListControl(IDC_PICK_LIST1)->GetItemText(1, 0), "600001");
}

// Refused before the window opens: a box with the reason, nothing else shown, exit code 1.
TEST_F(ReplayWindowTest, RefusesAJournalItCannotPlayBeforeAnyWindow) {
  struct Case {
    const char* name;
    std::function<void()> make;
    QString day;
    const char* says;
  };
  auto garbage = [&] {
    QFile f(m_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  };
  const std::string frame = ListRow(At(9, 30, 0), 1000, Numbered("6000", 2));
  const Case cases[] = {
      {"missing", [] {}, QString(), "找不到记录文件"},
      {"not a database", garbage, QString(), "已损坏或不是数据库"},
      {"foreign", [&] { crafted::Exec(m_path, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); }, QString(), "不是 Vennor 的记录文件"},
      {"newer schema", [&] { crafted::Exec(m_path, "PRAGMA application_id = " + std::to_string(journal::kApplicationId) +
                                                      "; PRAGMA user_version = 99; CREATE TABLE future(x);"); },
       QString(), "来自更新版本的 Vennor"},
      {"no frames at all", [&] { crafted::Genuine(m_path, {}); }, QString(), "还没有任何一天的推送"},
      {"no such day", [&] { crafted::Genuine(m_path, {frame}); }, QStringLiteral("2024-05-07"), "中没有 2024-05-07 的推送"},
      {"damaged first frame", [&] { crafted::Genuine(m_path, {crafted::Row(At(9, 30, 0), "'text, not a blob'")}); }, QString(),
       "已损坏, 读不出"},
      {"fifo", [&] { ASSERT_TRUE(crafted::Make("fifo", m_path)); }, QString(), "不是普通文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(m_path + suffix);
    c.make();
    RecordingPresenter presenter;
    CVennorApp app(SystemSocketStartup::Instance(), presenter);
    app.SetReplay(ReplayRequest{true, c.day, 1});
    const auto t0 = std::chrono::steady_clock::now();
    app.InitInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(app.ExitCode(), 1);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].parent, nullptr);
    EXPECT_TRUE(presenter.shown[0].text.startsWith(QStringLiteral("无法回放: "))) << presenter.shown[0].text.toStdString();
    EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromUtf8(c.says))) << presenter.shown[0].text.toStdString();
  }
}

TEST(ReplayDayChoiceTest, TheLatestDayUnlessOneIsNamed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
  const QDate next = crafted::kCraftedDay.addDays(1);
  const std::int64_t nextAt = QDateTime(next, QTime(9, 30), BeijingZone()).toMSecsSinceEpoch();
  crafted::Genuine(path, {ListRow(At(9, 30, 0), 1000, Numbered("6000", 1))});
  crafted::Exec(path, "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES('" + next.toString(Qt::ISODate).toStdString() +
                          "', " + std::to_string(nextAt) + ", 1000, 1000, " + RecordsBlob(Numbered("6000", 1)) + ");");
  QString day, refusal;
  ASSERT_TRUE(journal::ChooseReplayDay(path, &day, &refusal)) << refusal.toStdString();
  EXPECT_EQ(day, next.toString(Qt::ISODate));
  day = kDay;
  ASSERT_TRUE(journal::ChooseReplayDay(path, &day, &refusal)) << refusal.toStdString();
  EXPECT_EQ(day, kDay);
}

}  // namespace
