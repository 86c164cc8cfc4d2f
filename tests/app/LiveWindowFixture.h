// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live window: the real dialog on the offscreen platform against the bundled feed and
// quote stand-ins started as processes on a loopback address of the test's own. Test (UI)
// thread only.
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "support/StandInSettings.h"
#include "support/TestSupport.h"

namespace apptest {

// Answers every message box after a short pause, as a person would: the receive thread's
// reconnects are paced by these answers.
class PacedPresenter : public RecordingPresenter {
 public:
  int Show(QWidget* parent, const QString& caption, const QString& text) override;
  int Count(const QString& text) const;
};

class LiveWindowFixture : public ::testing::Test {
 protected:
  static constexpr int kQuotePort = testsupport::kQuoteStandInPort;
  static void SetUpTestSuite();
  // The working folder is the test's own: CodeNameMap.txt goes there.
  void SetUp() override;
  void TearDown() override;

  // The feed stand-in on this test's address: synthetic frames with `args`, or the bytes of
  // `streams` (connection k gets stream k, later ones the last) with `args` added. Either
  // replaces the one running.
  void StartFeed(std::vector<std::string> args = {});
  void ServeStreams(const std::vector<std::vector<std::uint8_t>>& streams, std::vector<std::string> args = {});
  // Connections the current feed stand-in has accepted (from its log).
  int FeedConnections();
  void StartQuotes(std::vector<std::string> args = {});
  // Requests the current quote stand-in has answered whose target contains `pathPart`.
  int QuoteRequests(const std::string& pathPart);

  // The feed's address, m_extraSettings, and with `web` the four web sources on the quote
  // stand-in.
  Settings MakeSettings(bool web) const;
  // Makes, clocks (m_clock) and shows the window; m_presenter answers its message boxes
  // unless `presenter` is given.
  void OpenWindow(bool web = false);
  void OpenWindow(IMessagePresenter& presenter, bool web);
  // Presses Login; the four workers run.
  void Login();
  // Closes as Esc does and tears the window down; returns how long that took.
  std::chrono::milliseconds Close();

  // A cell as the list's store holds it (the server's order).
  QString Cell(int list, int row, int col);
  // A cell as the list shows it (a held sort's order).
  QString ShownCell(int list, int row, int col);
  QString Label(int id);

  std::string Path(const std::string& name) const { return (m_dir.path() + "/").toStdString() + name; }

  QTemporaryDir m_dir;
  QString m_oldDir;
  std::map<QString, QString> m_extraSettings;  // added to every window's settings
  std::string m_address;
  testsupport::ChildProcess m_feed, m_quotes;
  int m_feedRuns = 0, m_quoteRuns = 0;  // numbers the stand-ins' logs
  std::string m_feedLog, m_quoteLog;
  PacedPresenter m_presenter;
  ShiftedClock m_clock;  // every window's: the real time unless a case sets its hour
  std::unique_ptr<CVennorDlg> m_dlg;
};

}  // namespace apptest
