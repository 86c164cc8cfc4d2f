// SPDX-License-Identifier: GPL-3.0-or-later
// One window per user, with the real program as processes sharing a runtime folder of the
// test's own: a later start raises the running window and ends with 0, a replay opens beside
// it without taking part, a socket left by a killed window blocks nothing, and two starts at
// one moment leave one window.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CraftedJournals.h"
#include "VennorVersion.h"
#include "support/TestSupport.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

const QString kHolds = QStringLiteral("this is the user's window");
const QString kAsked = QStringLiteral("another window of this user runs; it was asked to come to the front");
const QString kRaised = QStringLiteral("another start asked for the window: raised and activated");

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    for (const char* folder : {"runtime", "data", "state", "config"}) ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QLatin1String(folder))));
    ASSERT_TRUE(QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile settings(m_dir.filePath(QStringLiteral("vennor.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  }

  std::string Path(const QString& name) const { return m_dir.filePath(name).toStdString(); }
  QString Socket() const { return m_dir.filePath(QStringLiteral("runtime/" VENNOR_APP_ID ".socket")); }
  QString Err(const QString& name) const { return QString::fromStdString(testsupport::ReadFile(Path(name + QStringLiteral(".err")))); }

  // The window as a process of its own in the test's folders; its log lines go to <name>.err.
  testsupport::ChildProcess Start(const QString& name, const std::vector<std::string>& args = {},
                                  const std::vector<std::string>& moreEnv = {}) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + Path(QStringLiteral("runtime")),
                                    "XDG_DATA_HOME=" + Path(QStringLiteral("data")), "XDG_STATE_HOME=" + Path(QStringLiteral("state")),
                                    "XDG_CONFIG_HOME=" + Path(QStringLiteral("config")),
                                    "VENNOR_CONFIG=" + Path(QStringLiteral("vennor.ini"))};
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    return testsupport::ChildProcess(testsupport::ToolPath("vennor"), args, "/dev/null", Path(name + QStringLiteral(".err")), env);
  }
  // Waits (wide margin: only a hang fails) for `text` in <name>.err.
  bool WaitForLine(const QString& name, const QString& text) {
    return WaitUntil([&] { return Err(name).contains(text); }, 120s);
  }

  QTemporaryDir m_dir;
};

// A live window holds the user's instance. A replay beside it opens its own window (its
// screenshot is taken) and neither asks the live one nor takes its place; a second live start
// then raises the first and ends with 0, and the first runs on until it is closed.
TEST_F(SingleInstanceTest, ASecondStartRaisesTheFirstAndAReplayOpensBesideIt) {
  const QString journal = m_dir.filePath(QStringLiteral("data/vennor/journal.sqlite"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).absolutePath()));
  ASSERT_NO_FATAL_FAILURE(crafted::Genuine(journal, {crafted::Row(crafted::At(9, 31), crafted::RecordLiteral("600000"))}));

  testsupport::ChildProcess first = Start(QStringLiteral("first"));
  ASSERT_TRUE(WaitForLine(QStringLiteral("first"), kHolds)) << Err(QStringLiteral("first")).toStdString();

  const std::string shot = Path(QStringLiteral("replay.png"));
  testsupport::ChildProcess replay = Start(QStringLiteral("replay"), {"--replay"},
                                           {"VENNOR_SCREENSHOT=" + shot, "VENNOR_SCREENSHOT_AFTER_MS=300"});
  EXPECT_EQ(replay.Wait(120s), 0) << Err(QStringLiteral("replay")).toStdString();
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull()) << "the replay window opened\n" << Err(QStringLiteral("replay")).toStdString();
  EXPECT_FALSE(Err(QStringLiteral("replay")).contains(kAsked));
  EXPECT_FALSE(Err(QStringLiteral("replay")).contains(kHolds));
  EXPECT_FALSE(Err(QStringLiteral("first")).contains(kRaised));

  testsupport::ChildProcess second = Start(QStringLiteral("second"));
  EXPECT_EQ(second.Wait(120s), 0) << Err(QStringLiteral("second")).toStdString();
  EXPECT_TRUE(Err(QStringLiteral("second")).contains(kAsked)) << Err(QStringLiteral("second")).toStdString();
  EXPECT_TRUE(WaitForLine(QStringLiteral("first"), kRaised)) << Err(QStringLiteral("first")).toStdString();
  EXPECT_TRUE(first.Running());

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(120s), 0) << Err(QStringLiteral("first")).toStdString();
  EXPECT_FALSE(QFileInfo::exists(Socket())) << "a window that closes takes its socket away";
}

// A window killed outright leaves its socket behind; the next start takes the instance all the
// same. Two starts at one moment after it: one window stays, the other raises it and ends.
TEST_F(SingleInstanceTest, AKilledWindowsSocketBlocksNothingAndTwoStartsAtOnceLeaveOneWindow) {
  testsupport::ChildProcess killed = Start(QStringLiteral("killed"));
  ASSERT_TRUE(WaitForLine(QStringLiteral("killed"), kHolds)) << Err(QStringLiteral("killed")).toStdString();
  killed.Signal(SIGKILL);
  ASSERT_EQ(killed.Wait(120s), 128 + SIGKILL);
  ASSERT_TRUE(QFileInfo::exists(Socket())) << "left behind";

  testsupport::ChildProcess a = Start(QStringLiteral("a"));
  testsupport::ChildProcess b = Start(QStringLiteral("b"));
  ASSERT_TRUE(WaitUntil([&] { return !a.Running() || !b.Running(); }, 120s))
      << Err(QStringLiteral("a")).toStdString() << Err(QStringLiteral("b")).toStdString();
  const bool aEnded = !a.Running();
  testsupport::ChildProcess& ended = aEnded ? a : b;
  testsupport::ChildProcess& window = aEnded ? b : a;
  const QString endedName = aEnded ? QStringLiteral("a") : QStringLiteral("b");
  const QString windowName = aEnded ? QStringLiteral("b") : QStringLiteral("a");
  EXPECT_EQ(ended.Wait(1s), 0) << Err(endedName).toStdString();
  EXPECT_TRUE(Err(endedName).contains(kAsked)) << Err(endedName).toStdString();
  EXPECT_TRUE(Err(windowName).contains(kHolds)) << Err(windowName).toStdString();
  EXPECT_TRUE(WaitForLine(windowName, kRaised)) << Err(windowName).toStdString();
  EXPECT_TRUE(window.Running());

  window.Signal(SIGTERM);
  EXPECT_EQ(window.Wait(120s), 0) << Err(windowName).toStdString();
}

}  // namespace
