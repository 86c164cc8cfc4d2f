// SPDX-License-Identifier: GPL-3.0-or-later
#include "LiveWindowFixture.h"

#include <QDir>

#include <thread>

#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "support/Files.h"
#include "web/Fetch.h"

using namespace std::chrono_literals;

namespace apptest {

// Runs the real dialog against feed and quote server processes that the tests start and stop.
// SetUp gives each test its own folder and loopback address; the servers are then started on that
// address, OpenWindow points the dialog's settings at it, and Login sets the workers going. What
// the servers saw is read back from their log files, one per start, so counts cover the current
// run only. Message boxes are answered after 30 ms on the calling thread, which keeps a
// reconnecting worker from spinning.
int PacedPresenter::Show(QWidget* parent, const QString& caption, const QString& text) {
  std::this_thread::sleep_for(30ms);
  return RecordingPresenter::Show(parent, caption, text);
}

// Counts exact matches of the whole text; each comparison adds 0 or 1.
int PacedPresenter::Count(const QString& text) const {
  int n = 0;
  for (const auto& s : shown) n += s.text == text;
  return n;
}

void LiveWindowFixture::SetUpTestSuite() {
  EnsureApp();
  InitFetch();
}

void LiveWindowFixture::SetUp() {
  ASSERT_TRUE(m_dir.isValid());
  m_oldDir = QDir::currentPath();
  QDir::setCurrent(m_dir.path());
  // An address per test lets the quote port stay a fixed number.
  m_address = testsupport::UniqueLoopbackAddress();
}

void LiveWindowFixture::TearDown() {
  // The window goes before the servers it talks to, and the old working folder comes back before
  // m_dir removes the test's own.
  m_dlg.reset();
  m_feed.Kill();
  m_quotes.Kill();
  QDir::setCurrent(m_oldDir);
}

void LiveWindowFixture::StartFeed(std::vector<std::string> args) {
  // The old process has to release the address before the new one listens on it.
  m_feed.Kill();
  args.insert(args.begin(), {"--address", m_address});
  m_feedLog = Path("feed-" + std::to_string(++m_feedRuns) + ".log");
  m_feed = testsupport::ChildProcess(testsupport::ToolPath("feed-server"), args, "/dev/null", m_feedLog);
  // Not a probe connect: the stand-in would count it as the first client.
  ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadFile(m_feedLog).find("listening on") != std::string::npos; }, 10s))
      << testsupport::ReadFile(m_feedLog);
}

// The files are numbered with m_feedRuns + 1 because StartFeed raises the counter only later: the
// first call writes stream-1-0.bin and stream-1-1.bin to go with feed-1.log, and a later call
// overwrites neither.
void LiveWindowFixture::ServeStreams(const std::vector<std::vector<std::uint8_t>>& streams,
                                     std::vector<std::string> args) {
  std::vector<std::string> all;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string path = Path("stream-" + std::to_string(m_feedRuns + 1) + "-" + std::to_string(i) + ".bin");
    ASSERT_NO_FATAL_FAILURE(testsupport::WriteBytes(QString::fromStdString(path), streams[i]));
    all.insert(all.end(), {"--raw", path});
  }
  all.insert(all.end(), args.begin(), args.end());
  StartFeed(all);
}

int LiveWindowFixture::FeedConnections() {
  const std::string log = testsupport::ReadFile(m_feedLog);
  int n = 0;
  // The leading space keeps "disconnected" from counting.
  for (std::size_t at = log.find(" connected"); at != std::string::npos; at = log.find(" connected", at + 1)) ++n;
  return n;
}

void LiveWindowFixture::StartQuotes(std::vector<std::string> args) {
  m_quotes.Kill();
  args.insert(args.begin(), {"--address", m_address, "--port", std::to_string(kQuotePort)});
  m_quoteLog = Path("quote-" + std::to_string(++m_quoteRuns) + ".log");
  m_quotes = testsupport::ChildProcess(testsupport::ToolPath("quote-server"), args, "/dev/null", m_quoteLog);
  ASSERT_TRUE(testsupport::WaitForPort(m_address, kQuotePort, 10s));
}

// Counts occurrences, not lines, so pathPart should be non-empty and appear once per request.
int LiveWindowFixture::QuoteRequests(const std::string& pathPart) {
  const std::string log = testsupport::ReadFile(m_quoteLog);
  int n = 0;
  for (std::size_t at = log.find(pathPart); at != std::string::npos; at = log.find(pathPart, at + 1)) ++n;
  return n;
}

Settings LiveWindowFixture::MakeSettings(bool web) const {
  Settings s;
  testsupport::Apply(s, testsupport::FeedStandInSettings(m_address));
  // Read when the window is made, so a test fills m_extraSettings before OpenWindow.
  for (const auto& [key, value] : m_extraSettings) s.Set(key, value);
  if (web) testsupport::Apply(s, testsupport::QuoteStandInSettingsAt(m_address));
  return s;
}

void LiveWindowFixture::OpenWindow(bool web) { OpenWindow(m_presenter, web); }

void LiveWindowFixture::OpenWindow(IMessagePresenter& presenter, bool web) {
  m_dlg = std::make_unique<CVennorDlg>(presenter, MakeSettings(web));
  // Set before Create, so the window already has the test's clock while it is being built.
  m_dlg->UseClock(m_clock);
  ASSERT_TRUE(m_dlg->Create());
  Settle();
}

void LiveWindowFixture::Login() {
  m_dlg->SendCommand(IDC_LOGIN_BUTTON);
  // Checked without waiting: the command itself must have started all four workers by the time it
  // returns.
  ASSERT_EQ(m_dlg->SessionPart().RunningWorkers(), 4);
}

std::chrono::milliseconds LiveWindowFixture::Close() {
  const auto t0 = std::chrono::steady_clock::now();
  m_dlg->SendCommand(IDCANCEL);
  // Destroying the dialog is part of the measured time. Afterwards m_dlg is null, so Cell,
  // ShownCell and Label need a new OpenWindow first.
  m_dlg.reset();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

QString LiveWindowFixture::Cell(int list, int row, int col) { return m_dlg->ListControl(list)->GetItemText(row, col); }

QString LiveWindowFixture::ShownCell(int list, int row, int col) {
  // The cast is unchecked, so the id must be one of a list.
  return ShownList(static_cast<ListViewWidget*>(m_dlg->GetDlgItem(list))).GetItemText(row, col);
}

QString LiveWindowFixture::Label(int id) { return m_dlg->GetDlgItemText(id); }

}  // namespace apptest
