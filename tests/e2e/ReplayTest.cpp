// SPDX-License-Identifier: GPL-3.0-or-later
// A day recorded and shown again: the live window writes its journal from a run of the feed
// stand-in; feed-server --replay serves that journal into vennor-cli feed, whose frames must
// be, one by one, the frames vennor-cli history --frames reads from the same journal. The
// same journal played in the window (vennor --replay) ends as the live window ended.
#include <QByteArray>
#include <QDir>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "journal/JournalFile.h"
#include "journal/ReplayDay.h"
#include "res/resource.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ToolPath;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const QByteArray& line : QByteArray::fromStdString(text).split('\n'))
    if (!line.isEmpty()) lines.push_back(line.toStdString());
  return lines;
}

// A line of history --frames as feed prints it: without the time (and a list's title) that
// history adds at its end.
std::string AsFeedPrintsIt(std::string line) {
  line.erase(line.rfind(",\"time\":"));
  if (line.rfind("{\"type\":\"list\"", 0) == 0) line.erase(line.rfind(",\"list\":"));
  return line + "}";
}

class ReplayTest : public faults::LiveWindowFixture {
 protected:
  void SetUp() override {
    LiveWindowFixture::SetUp();
    // The window's journal goes to $XDG_DATA_HOME, read when the window is made.
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
  }
  void TearDown() override {
    LiveWindowFixture::TearDown();
    qputenv("XDG_DATA_HOME", m_oldDataHome);
  }
  QByteArray m_oldDataHome;
};

TEST_F(ReplayTest, ReplayedFramesAreTheRecordedOnesOneByOne) {
  constexpr int kListMs = 50, kNoticeMs = 200;
  StartFeed({"--list-interval-ms", std::to_string(kListMs), "--notice-interval-ms", std::to_string(kNoticeMs)});
  OpenWindow();
  const QString journalPath = journal::DefaultJournalPath();
  ASSERT_TRUE(journalPath.startsWith(m_dir.path())) << journalPath.toStdString();
  const auto start = std::chrono::steady_clock::now();
  Login();
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_dlg->SessionPart().JournalStatusNow()->written >= 100; }, 60s))
      << m_dlg->SessionPart().JournalStatusNow()->written;
  Close();
  const auto recordedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  m_feed.Kill();

  // What the journal holds for the day (the latest: the run may have crossed midnight).
  QString error;
  const auto reader = journal::JournalReader::Open(journalPath, &error);
  ASSERT_TRUE(reader) << error.toStdString();
  const std::vector<QString> days = reader->Days();
  ASSERT_FALSE(days.empty());
  const std::string day = days.back().toStdString();
  const std::string historyOut = Path("history.jsonl"), historyErr = Path("history.err");
  ChildProcess history(ToolPath("vennor-cli"), {"history", "--frames", "--date", day, "--journal", journalPath.toStdString()},
                       historyOut, historyErr);
  ASSERT_EQ(history.Wait(60s), 0) << testsupport::ReadFile(historyErr);
  std::vector<std::string> recorded = Lines(testsupport::ReadFile(historyOut));
  for (std::string& line : recorded) line = AsFeedPrintsIt(line);

  // Not empty, and about what the stand-in sent in that time: five lists a round, a notice
  // now and then, nothing twice.
  ASSERT_GE(recorded.size(), 100u);
  const auto mostSent = static_cast<std::size_t>(5 * (recordedMs / kListMs + 2) + recordedMs / kNoticeMs + 2);
  EXPECT_LE(recorded.size(), mostSent) << recordedMs << " ms";
  int notices = 0;
  for (const std::string& line : recorded) notices += line.rfind("{\"type\":\"notice\"", 0) == 0;
  EXPECT_GE(notices, 1);

  const std::string address = testsupport::UniqueLoopbackAddress();
  const std::string replayLog = Path("replay.log");
  ChildProcess replay(ToolPath("feed-server"), {"--address", address, "--replay", journalPath.toStdString(), "--speed", "50"},
                      "/dev/null", replayLog);
  ASSERT_TRUE(testsupport::WaitForPort(address, 12345, 10s)) << testsupport::ReadFile(replayLog);
  const std::string feedOut = Path("feed.jsonl"), feedErr = Path("feed.err");
  ChildProcess feed(ToolPath("vennor-cli"), {"feed", "--address", address, "--frames", std::to_string(recorded.size())},
                    feedOut, feedErr);
  ASSERT_EQ(feed.Wait(120s), 0) << testsupport::ReadFile(feedErr);
  const std::vector<std::string> replayed = Lines(testsupport::ReadFile(feedOut));
  ASSERT_EQ(replayed.size(), recorded.size() + 1);
  EXPECT_EQ(replayed[0], "{\"type\":\"connect\",\"connected\":true}");
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    ASSERT_EQ(replayed[i + 1], recorded[i]) << "frame " << i;
  }
}

// The texts of every cell of the five lists, list by list.
std::vector<QStringList> ListTexts(CVennorDlg& dlg) {
  std::vector<QStringList> out;
  for (int id : {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4, IDC_RANKING_LIST}) {
    CXListCtrl& list = *dlg.ListControl(id);
    QStringList cells;
    for (int r = 0; r < list.GetItemCount(); ++r)
      for (int c = 0; c < list.GetColumnCount(); ++c) cells << list.GetItemText(r, c);
    out.push_back(cells);
  }
  return out;
}

// The live window's journal played in a replay window ends where the live window ended: the
// same rows in every list (names from the CodeNameMap.txt the live run downloaded), the same
// notices, the same status bar; the replay asks the web for nothing.
TEST_F(ReplayTest, TheWindowReplaysWhatTheLiveWindowShowed) {
  StartQuotes();
  StartFeed({"--list-interval-ms", "50", "--notice-interval-ms", "300"});
  OpenWindow(true);
  const QString journalPath = journal::DefaultJournalPath();
  Login();
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_dlg->SessionPart().JournalStatusNow()->written >= 60 && LabelsFilled(); }, 60s))
      << m_dlg->SessionPart().JournalStatusNow()->written;
  ASSERT_TRUE(apptest::WaitUntil([&] { return Cell(IDC_RANKING_LIST, 0, 2) != QStringLiteral("--"); }, 60s));
  // The stand-ins gone, the lists and the status bar stay as the last frames and pass left them.
  m_feed.Kill();
  m_quotes.Kill();
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_dlg->SessionPart().Current()->Feed().Status().state == FeedState::Reconnecting; }, 30s));
  // The journal has a frame once it is stored, the lists once it is drawn: the last ones may
  // still be on their way to the screen.
  std::vector<QStringList> live = ListTexts(*m_dlg);
  while (!apptest::HoldsFor([&] { return ListTexts(*m_dlg) == live; }, 1s)) live = ListTexts(*m_dlg);
  const QString liveNotice = m_dlg->NoticeText();
  const faults::WindowView liveView = View();
  Close();
  StartQuotes();  // to count what a replay would ask

  QString day, refusal;
  ASSERT_TRUE(journal::ChooseReplayDay(journalPath, &day, &refusal)) << refusal.toStdString();
  m_dlg = std::make_unique<CVennorDlg>(m_presenter, MakeSettings(false));
  m_dlg->SessionPart().SetReplay(journalPath, day, 1000);
  ASSERT_TRUE(m_dlg->Create());
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_dlg->SessionPart().ReplayProgressNow().state != ReplayProgress::State::Playing; }, 60s));
  EXPECT_EQ(m_dlg->SessionPart().ReplayProgressNow().state, ReplayProgress::State::Ended) << m_dlg->SessionPart().ReplayProgressNow().problem.toStdString();
  EXPECT_GE(m_dlg->SessionPart().ReplayProgressNow().frames, 60);
  EXPECT_EQ(ListTexts(*m_dlg), live);
  EXPECT_EQ(m_dlg->NoticeText(), liveNotice);
  EXPECT_EQ(View().labels, liveView.labels);
  EXPECT_NE(live[4][2], QStringLiteral("--"));
  EXPECT_TRUE(apptest::HoldsFor([&] { return QuoteRequests("GET") == 0; }, 1500ms));
}

}  // namespace
