// SPDX-License-Identifier: GPL-3.0-or-later
// The window's own options, parsed before any QApplication exists, and Qt's Chinese texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/QtTranslations.h"
#include "app/VennorApp.h"
#include "VennorVersion.h"

namespace {

// Runs the option parser on made-up argument lists and compares its exit status, the arguments it
// leaves for Qt and the text it prints. Parse builds an argv, hands the parser temporary files as
// its output streams and collects the result in an Outcome. A negative status means the window may
// start, while 0 and 2 end the program before it. The last two tests each create a short-lived
// application object of their own, to check Qt's translations and the program's identity.
struct Outcome {
  int status;
  std::vector<std::string> left;  // argv after parsing, without the program name
  std::string out, err;
};

// Rewinds first, since writing left the position at the end. It also closes the file, so each
// stream can be read only once.
std::string Slurp(std::FILE* f) {
  std::rewind(f);
  std::string s;
  // An int, not a char, so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}

Outcome Parse(std::vector<std::string> args, ReplayRequest* replay = nullptr) {
  args.insert(args.begin(), "vennor");
  std::vector<char*> argv;
  // Pointers into the strings are taken only after the program name is inserted, because the
  // insertion moves the strings; `args` must not change after this.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o;
  o.status = ParseWindowOptions(argc, argv.data(), out, err, replay);
  // The parser takes its own options out of argv and lowers argc to match, so the rest is read
  // only when the program would go on.
  if (o.status < 0) {
    // The shortened list must still end in a null pointer, as argv does by convention.
    EXPECT_EQ(argv[argc], nullptr);
    for (int i = 1; i < argc; ++i) o.left.push_back(argv[i]);
  }
  o.out = Slurp(out);
  o.err = Slurp(err);
  return o;
}

TEST(WindowOptionsTest, HelpVersionAndErrorsEndBeforeTheWindow) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // start of standard output
    const char* err;  // part of standard error
  };
  // The cases pin down some edges: help wins over a bad option after it, --configs is not taken
  // for --config, an empty file name counts as missing, and a number must fill its whole argument,
  // so "2x" and " 2" fail.
  const Case cases[] = {
      {{"--help"}, 0, "usage: vennor", ""},
      {{"-h", "--bogus"}, 0, "usage: vennor", ""},
      {{"--version"}, 0, "vennor " VENNOR_TEST_VERSION "\n", ""},
      {{"--bogus"}, 2, "", "unknown option --bogus"},
      {{"-platform", "offscreen", "--configs"}, 2, "", "unknown option --configs"},
      {{"--config"}, 2, "", "--config needs a file name"},
      {{"--config="}, 2, "", "--config needs a file name"},
      {{"--replay", "--speed", "0"}, 2, "", "--speed 须是 0.1 到 1000 之间的数"},
      {{"--replay", "--speed", "1001"}, 2, "", "不是 \"1001\""},
      {{"--replay", "--speed", "nan"}, 2, "", "--speed 须是"},
      {{"--replay", "--speed", "2x"}, 2, "", "--speed 须是"},
      {{"--replay", "--speed", " 2"}, 2, "", "--speed 须是"},
      {{"--replay", "--date", "2024-02-30"}, 2, "", "--date 须是 YYYY-MM-DD 形式的日期"},
      {{"--replay", "--date", "20240506"}, 2, "", "--date 须是"},
      {{"--date", "2024-05-06"}, 2, "", "只用于 --replay"},
      {{"--speed", "2"}, 2, "", "只用于 --replay"},
      {{"--replay", "--speed"}, 2, "", "speed"},
  };
  for (const Case& c : cases) {
    const Outcome o = Parse(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(o.status, c.status);
    // Searching backwards from position 0 matches only at the very start. An empty expected text
    // matches any output, so the error cases check nothing here.
    EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
    }
  }
}

TEST(WindowOptionsTest, ConfigNamesTheSettingsAndQtOptionsPassThrough) {
  ::unsetenv("VENNOR_CONFIG");
  // --config goes together with its value, while Qt's options stay in their order; the blank in
  // the file name must survive.
  Outcome o = Parse({"-platform", "offscreen", "--config", "/tmp/a b.ini", "-reverse"});
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.left, (std::vector<std::string>{"-platform", "offscreen", "-reverse"}));
  EXPECT_STREQ(std::getenv("VENNOR_CONFIG"), "/tmp/a b.ini");

  // The form with an equals sign replaces the value that the first call put into the environment.
  o = Parse({"--config=/tmp/other.ini"});
  EXPECT_EQ(o.status, -1);
  EXPECT_TRUE(o.left.empty());
  EXPECT_STREQ(std::getenv("VENNOR_CONFIG"), "/tmp/other.ini");
  EXPECT_EQ(o.out + o.err, "");
}

TEST(WindowOptionsTest, ReplayTakesADayAndASpeed) {
  struct Case {
    std::vector<std::string> args;
    bool on;
    const char* day;
    double speed;
  };
  // 0.1 and 1000 are the ends of the accepted range. --speed may come before --replay, so whether
  // the two belong together can only be judged once all arguments are read.
  const Case cases[] = {
      {{}, false, "", 1},
      {{"--replay"}, true, "", 1},
      {{"--replay", "--date", "2024-05-06", "--speed", "60"}, true, "2024-05-06", 60},
      {{"--speed=0.1", "--replay", "--date=2024-02-29"}, true, "2024-02-29", 0.1},
      {{"--replay", "--speed", "1000", "-platform", "offscreen"}, true, "", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("none") : c.args.back());
    ReplayRequest replay;
    // An impossible start value shows that the default of 1 is written by the parser and not
    // merely left over.
    replay.speed = -1;
    const Outcome o = Parse(c.args, &replay);
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_EQ(replay.on, c.on);
    EXPECT_EQ(replay.day, QString::fromLatin1(c.day));
    EXPECT_EQ(replay.speed, c.speed);
  }
}

TEST(WindowOptionsTest, WhatQtLeavesIsRejected) {
  std::string name = "vennor", leftover = "-bogus";
  char* argv[] = {name.data(), leftover.data(), nullptr};
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(RejectLeftoverArguments(2, argv, err), 2);
  EXPECT_NE(Slurp(err).find("unknown option -bogus"), std::string::npos);
  // The temporary file is closed by now, so another stream is passed; with only the program name
  // left there is nothing to reject.
  EXPECT_EQ(RejectLeftoverArguments(1, argv, stderr), 0);
}

// Needs Debian's qt6-translations-l10n (scripts/install-deps installs it). CTest runs this
// binary under LANG=C.UTF-8, the locale of a bare session or container.
TEST(QtTranslationsTest, QtsChineseTextsInANonChineseLocale) {
  int argc = 1;
  std::string name = "vennor";
  char* argv[] = {name.data(), nullptr};
  // Lives only for this test, since Qt allows one application object at a time and the next test
  // creates its own.
  QCoreApplication app(argc, argv);
  // Under a Chinese system locale the texts could be Chinese without our call, and the test would
  // prove nothing.
  ASSERT_NE(QLocale::system().language(), QLocale::Chinese) << QLocale::system().name().toStdString();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  EXPECT_TRUE(InstallQtTranslations());
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("保存"));
}

// The desktop entry and the program name the window alike, so that a dock or a Wayland
// compositor finds its entry.
TEST(ApplicationIdentityTest, MatchesTheDesktopEntry) {
  int argc = 1;
  std::string name = "vennor";
  char* argv[] = {name.data(), nullptr};
  QGuiApplication app(argc, argv);
  SetApplicationIdentity();
  // Without VENNOR_SOURCE_DIR the path starts at the root folder, and the open below is expected
  // to fail and show it.
  QFile entry(qEnvironmentVariable("VENNOR_SOURCE_DIR") + QStringLiteral("/src/res/vennor.desktop.in"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
  QString wmClass;
  for (const QByteArray& line : entry.readAll().split('\n'))
    if (line.startsWith("StartupWMClass=")) wmClass = QString::fromUtf8(line.mid(15)).trimmed();
  // Without this check a missing entry could pass by matching an empty application name.
  EXPECT_FALSE(wmClass.isEmpty());
  EXPECT_EQ(QCoreApplication::applicationName(), wmClass);
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral(VENNOR_APP_ID));
}

}  // namespace
