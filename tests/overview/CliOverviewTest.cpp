// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli overview as a process against a scripted loopback server.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "overview/OverviewServer.h"
#include "support/TestSupport.h"

using namespace overviewtest;
using testsupport::ChildProcess;

namespace {

// Goes into the config file as the index token, and both output streams are then searched for it,
// so a leak into either one fails the test.
const std::string kToken = "fedcba9876543210fedcba9876543210";

// A status of -1 means that no exit status has been taken yet.
struct CliRun {
  int status = -1;
  std::string out, err;
};

// Sends the child's stdout and stderr to files in a temporary directory and reads them only after
// Wait, when the output is complete. The directory is removed on return, so the result carries the
// texts and not the paths.
CliRun RunCli(const std::vector<std::string>& args, const QString& configPath) {
  QTemporaryDir dir;
  const std::string outPath = dir.filePath("out").toStdString();
  const std::string errPath = dir.filePath("err").toStdString();
  std::vector<std::string> argv = {"overview"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(testsupport::ToolPath("vennor-cli"), argv, outPath, errPath,
                     {"VENNOR_CONFIG=" + configPath.toStdString()});
  CliRun run;
  run.status = child.Wait(std::chrono::seconds(60));
  run.out = testsupport::ReadFile(outPath);
  run.err = testsupport::ReadFile(errPath);
  return run;
}

TEST(CliOverview, PrintsTheStatusBarAfterEachPass) {
  OverviewServer server(testsupport::UniqueLoopbackAddress());
  ASSERT_TRUE(server.Ok());
  server.SetBody(kLimitPath, "var wdjData=busy;");  // limit labels keep their placeholders
  server.SetBody(kBreadthPath, kGoodBreadth);
  // Three records: the fourth label keeps its placeholder and the zero colour.
  server.SetBody(kIndexPath, IndexAnswer({"1,000001,上证指数,3154.32,nan,0.40%,-,-,-,-",
                                          kGoodRecords[1], "2,399005,中小板指,6543.21,0.1,0.05%,-,-,-,-"}));

  QTemporaryDir dir;
  const QString config = dir.filePath("vennor.ini");
  {
    // QSettings writes its values out when destroyed, so the inner scope must close before the
    // child starts and reads the file.
    QSettings ini(config, QSettings::IniFormat);
    const QString host = QString::fromStdString(server.Host());
    ini.setValue("LimitStatsHost", host);
    ini.setValue("BreadthHost", host);
    ini.setValue("IndexQuoteHost", host);
    ini.setValue("IndexQuoteToken", QString::fromStdString(kToken));
  }

  // Two failed passes of the limit source stay below the three at which its labels would turn to
  // "--" and grey, so placeholders are still expected.
  const CliRun run = RunCli({"--passes", "2", "--interval-ms", "20"}, config);
  ASSERT_EQ(run.status, 0) << run.err;
  // Two passes times three sources; the unreadable limit answer causes no extra request.
  EXPECT_EQ(server.Targets().size(), 6u);
  EXPECT_EQ(run.out.find(kToken), std::string::npos);
  EXPECT_EQ(run.err.find(kToken), std::string::npos);

  // Each pass prints one JSON object on its own line; the empty piece after the last newline is
  // dropped.
  const QStringList lines = QString::fromStdString(run.out).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << run.out;
  for (const QString& line : lines) {
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(line.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();

    const QJsonObject labels = doc["labels"].toObject();
    // The arrow follows the change field, not the percentage: 1122 has a change of nan and gets ↓
    // beside 0.40%.
    const std::vector<std::pair<const char*, const char*>> wantLabels = {
        {"1122", "3154.32 ↓0.40%"}, {"1124", "10123.40 ↓-0.20%"}, {"1126", "6543.21 ↑0.05%"},
        {"1128", "13164.43|10.01%"}, {"1130", "1300"}, {"1134", "1100"},
        {"1136", "2000"}, {"1138", "2000"}, {"1140", "130"}};
    // The loop finds missing or wrong labels, the size finds extra ones.
    EXPECT_EQ(labels.size(), 9);
    for (const auto& [id, text] : wantLabels)
      EXPECT_EQ(labels[id].toString().toStdString(), text) << id;

    const QJsonArray change = doc["indexChange"].toArray();
    ASSERT_EQ(change.size(), 4);
    // JSON has no number for NaN, so it is expected as a string.
    EXPECT_EQ(change[0].toString(), "nan");
    // Printed so that they read back as the same single-precision values.
    EXPECT_EQ(static_cast<float>(change[1].toDouble()), -20.10f);
    EXPECT_EQ(static_cast<float>(change[2].toDouble()), 0.1f);
    EXPECT_TRUE(change[3].isDouble());
    EXPECT_EQ(change[3].toDouble(), 0.0);

    const QJsonObject colors = doc["colors"].toObject();
    // Index colours go by the sign of the change: 0.1 is red, -20.10 green, and both nan and the
    // untouched 0 blue.
    const std::vector<std::pair<const char*, const char*>> wantColors = {
        {"1122", "#0000ff"}, {"1124", "#00cd00"}, {"1126", "#ff0000"}, {"1128", "#0000ff"},
        {"1130", "#ff0000"}, {"1134", "#00cd00"}, {"1136", "#ff0000"}, {"1138", "#00cd00"},
        {"1140", "#0000ff"}};
    EXPECT_EQ(colors.size(), 9);
    for (const auto& [id, hex] : wantColors) EXPECT_EQ(colors[id].toString().toStdString(), hex) << id;
  }
}

TEST(CliOverview, BadArgumentsGiveUsageAndStatus2) {
  QTemporaryDir dir;
  // This file is never created, so the usage error cannot depend on settings.
  const QString config = dir.filePath("none.ini");
  // In order: missing value, no number, zero passes, trailing text after a number, negative
  // interval, unknown option, stray argument.
  const std::vector<std::vector<std::string>> cases = {
      {"--passes"}, {"--passes", "x"}, {"--passes", "0"}, {"--passes", "3x"},
      {"--interval-ms", "-1"}, {"--bogus"}, {"extra"}};
  for (const auto& args : cases) {
    const CliRun run = RunCli(args, config);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_NE(run.err.find("usage"), std::string::npos) << args.back();
    EXPECT_TRUE(run.out.empty()) << args.back();
  }
}

}  // namespace
