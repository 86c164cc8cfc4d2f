// SPDX-License-Identifier: GPL-3.0-or-later
// A day recorded and shown again: the live window writes its journal from a run of the feed
// stand-in; feed-server --replay serves that journal into vennor-cli feed, whose frames must
// be, one by one, the frames vennor-cli history --frames reads from the same journal.
#include <QByteArray>
#include <QDir>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "journal/JournalFile.h"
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
  ASSERT_TRUE(apptest::WaitUntil([&] { return m_dlg->JournalStatusNow()->written >= 100; }, 60s))
      << m_dlg->JournalStatusNow()->written;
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

}  // namespace
