// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the socket check, the modal run, the real program's headless screenshot, and
// the log and settings files it starts with.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "AppTestSupport.h"
#include "support/TestSupport.h"
#include "app/VennorApp.h"
#include "app/Screenshot.h"
#include "app/VennorDlg.h"
#include "platform/Log.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

// Checks start-up from two sides. In this process a CVennorApp runs over this fake socket layer
// and a recording presenter, so a test picks the socket answer and then counts the calls and
// messages. The programs themselves run as child processes whose environment points their
// screenshot, and in one test also log and settings, into a temporary folder, and the test reads
// the files once the child has ended. Tests that build an application or window here call
// EnsureApp first, as widgets need a QApplication.
class FakeSockets : public ISocketStartup {
 public:
  explicit FakeSockets(int answer) : m_answer(answer) {}
  int Startup(SocketVersion requested, SocketVersion* granted) override {
    ++startups;
    asked = requested;
    // Only an answer of 0 grants a version, and then exactly the one asked for; any other answer
    // leaves *granted untouched.
    if (m_answer == 0) *granted = requested;
    return m_answer;
  }
  int Cleanup() override {
    ++cleanups;
    return 0;
  }
  int startups = 0, cleanups = 0;
  SocketVersion asked;

 private:
  int m_answer;
};

// Returns the first top-level dialog on show, or null while there is none, which the poll and the
// watchdog below take as nothing to do yet.
QWidget* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) return w;
  return nullptr;
}

int VisibleDialogs() {
  int n = 0;
  // The condition is a bool added as 0 or 1, so hidden dialogs and other top-level widgets add
  // nothing.
  for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QDialog*>(w) != nullptr && w->isVisible();
  return n;
}

}  // namespace

TEST(AppTest, FailedSocketStartUpShowsTheMessageAndNoWindow) {
  EnsureApp();
  FakeSockets sockets(10091);  // WSASYSNOTREADY
  RecordingPresenter presenter;
  // Starts at -1 so that a presenter that was never called cannot pass for one that saw 0 dialogs.
  int dialogsWhileShown = -1;
  // Counted inside Show, since a dialog open behind the message could be gone again by the time
  // InitInstance returns.
  presenter.onShow = [&] { dialogsWhileShown = VisibleDialogs(); };
  CVennorApp app(sockets, presenter);
  // InitInstance returns false here and after a normal modal run alike; the exit code, 1 here and
  // 0 there, tells the two apart.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 1);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, QStringLiteral("Windows 套接字初始化失败。"));
  EXPECT_EQ(presenter.shown[0].caption, "Vennor");
  EXPECT_EQ(presenter.shown[0].parent, nullptr);
  EXPECT_EQ(dialogsWhileShown, 0);
  EXPECT_EQ(VisibleDialogs(), 0);
  // A start-up that failed holds nothing to release, so Cleanup must not be called.
  EXPECT_EQ(sockets.cleanups, 0);
}

// InitInstance returns only when the modal run ends, so all that has to happen while the window is
// up is set up before the call and runs from timers in the modal event loop.
TEST(AppTest, StartUpRunsTheWindowModallyAndReleasesTheSockets) {
  EnsureApp();
  FakeSockets sockets(0);
  RecordingPresenter presenter;
  CVennorApp app(sockets, presenter);
  QString seenTitle;
  // Poll for the window from inside the modal run, then press Esc in it.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The window system hands the focus over a moment after the window shows.
    if (QWidget* modal = VisibleDialog();
        modal != nullptr && seenTitle.isEmpty() && QApplication::focusWidget() != nullptr) {
      // The title also serves as the done flag: once it is filled the condition above fails, so
      // later ticks send no second Esc.
      seenTitle = modal->windowTitle();
      EXPECT_EQ(QApplication::activeModalWidget(), modal) << "modal from its first appearance";
      // The cast holds because VisibleDialog returns only widgets that passed the qobject_cast to
      // QDialog.
      EXPECT_EQ(QApplication::focusWidget(), static_cast<QDialog*>(modal)->focusWidget());
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  poll.start();
  // If the window never gets the focus, the poll never presses Esc. Closing the dialog after 10 s
  // lets InitInstance return, and the empty title then fails the test instead of hanging it.
  const Watchdog watchdog(10s, [] {
    if (QWidget* modal = VisibleDialog()) modal->close();
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_EQ(seenTitle, QStringLiteral("Torvane股票排序及选股神器"));
  EXPECT_EQ(sockets.startups, 1);
  EXPECT_EQ(sockets.asked.major, 2);
  EXPECT_EQ(sockets.asked.minor, 2);
  // One successful start-up is paired with exactly one clean-up, made before InitInstance returns.
  EXPECT_EQ(sockets.cleanups, 1);
  EXPECT_TRUE(presenter.shown.empty());
}

TEST(AppTest, ScreenshotTimerIsOffWithoutTheVariable) {
  EnsureApp();
  // A value inherited from the caller's environment would arm the timer and spoil the check.
  qunsetenv("VENNOR_SCREENSHOT");
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  const ScreenshotTimer timer(dlg);
  EXPECT_FALSE(timer.Armed());
}

TEST(AppTest, TheProgramSavesAScreenshotOffscreenAndCloses) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string shot = dir.filePath("shot.png").toStdString();
  const std::string err = dir.filePath("stderr.txt").toStdString();
  // Standard error goes to a file so that a failed check below can print what the program said.
  testsupport::ChildProcess vennor(testsupport::ToolPath("vennor"), {}, "/dev/null", err,
                                   {"QT_QPA_PLATFORM=offscreen", "VENNOR_SCREENSHOT=" + shot,
                                    "VENNOR_SCREENSHOT_AFTER_MS=200"});
  ASSERT_EQ(vennor.Wait(30s), 0) << testsupport::ReadFile(err);
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << testsupport::ReadFile(err);
  EXPECT_GT(image.width(), 500);
  EXPECT_GT(image.height(), 250);
  // With the default tolerance of 40 a pixel counts here when red is 16 to 96 and green and blue
  // are 102 to 182. The placeholder rows below are matched exactly instead.
  EXPECT_GT(CountNear(image, RGB(56, 142, 142)), 30) << "pick list headers";
  EXPECT_GT(CountNear(image, RGB(238, 118, 0)), 30) << "ranking list header";
  EXPECT_GT(CountPixels(image, RGB(229, 229, 229)), 1000) << "placeholder rows";
}

// The real programs with what they open at start replaced: Qt's own warnings land in the
// log under their category; a FIFO at the log's or the settings file's path (nobody at its
// other end, so an ordinary open would wait for ever) is named and skipped, and the window
// still appears and closes, vennor-cli feed still runs and ends.
TEST(AppTest, TheProgramsStartWhateverSitsAtTheLogAndSettingsPaths) {
  enum class Program { Window, CliFeed };
  struct Case {
    const char* name;
    Program program;
    bool fifoLog;
    bool fifoSettings;
  };
  const Case cases[] = {
      {"window, ordinary files", Program::Window, false, false},
      {"window, FIFO log", Program::Window, true, false},
      {"window, FIFO settings", Program::Window, false, true},
      {"vennor-cli feed, FIFO log", Program::CliFeed, true, false},
      {"vennor-cli feed, FIFO settings", Program::CliFeed, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state"));
    ASSERT_TRUE(QDir().mkpath(state + QStringLiteral("/vennor")));
    const QString log = state + QStringLiteral("/vennor/vennor.log");
    const QString settings = dir.filePath(QStringLiteral("vennor.ini"));
    // A runtime folder others may read: Qt warns about it, uncategorised, on its own.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    if (c.fifoLog) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
    }
    if (c.fifoSettings) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    }
    const std::string shot = dir.filePath(QStringLiteral("shot.png")).toStdString();
    const std::string err = dir.filePath(QStringLiteral("stderr.txt")).toStdString();
    // Qt falls back from that runtime folder to one under TMPDIR (the one-window lock and
    // socket go there): the test's own, not the user's /tmp/runtime-USER.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_STATE_HOME=" + state.toStdString(),
                                    "VENNOR_CONFIG=" + settings.toStdString(), "XDG_RUNTIME_DIR=" + runtime.toStdString(),
                                    "TMPDIR=" + dir.path().toStdString()};
    std::string program = testsupport::ToolPath("vennor");
    std::vector<std::string> args;
    if (c.program == Program::Window) {
      env.insert(env.end(), {"VENNOR_SCREENSHOT=" + shot, "VENNOR_SCREENSHOT_AFTER_MS=200"});
    } else {
      program = testsupport::ToolPath("vennor-cli");
      // Nobody listens there: every connect is refused, and the command ends after a second.
      args = {"feed", "--address", testsupport::UniqueLoopbackAddress(), "--seconds", "1"};
    }
    testsupport::ChildProcess child(program, args, "/dev/null", err, env);
    const int status = child.Wait(30s);
    ASSERT_NE(status, -1) << "still running after 30 s:\n" << testsupport::ReadFile(err);
    if (c.program == Program::Window) {
      EXPECT_EQ(status, 0) << testsupport::ReadFile(err);
      EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull()) << "the window appeared";
    }
    const QString errText = QString::fromStdString(testsupport::ReadFile(err));
    const QString logText = c.fifoLog ? QString() : QString::fromStdString(testsupport::ReadFile(log.toStdString()));
    if (c.fifoLog) {
      EXPECT_EQ(errText.count(QStringLiteral("log file ") + log + QStringLiteral(" not written: not a regular file (a FIFO)")), 1)
          << errText.toStdString();
      struct stat st {};
      ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it is";
    }
    if (c.fifoSettings) {
      EXPECT_TRUE(logText.contains(QStringLiteral(" warning app: settings file ") + settings +
                                   QStringLiteral(" not read: not a regular file (a FIFO)")))
          << logText.toStdString();
    }
    if (c.program == Program::Window && !c.fifoLog) {
      EXPECT_TRUE(logText.contains(QStringLiteral(" warning default: QStandardPaths: wrong permissions on runtime directory ") +
                                   runtime))
          << logText.toStdString();
    }
  }
}

// The offscreen platform's own warning, given by Qt without a category when a shown window's
// size limits change, lands in the log file beside ours.
TEST(AppTest, TheToolkitsOwnWarningsGoToTheLogFile) {
  EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log = dir.filePath(QStringLiteral("vennor.log"));
  InstallLogHandler();
  // The log path is global to the process, so it is kept here and put back below; otherwise later
  // tests would log into a folder that is deleted with this test.
  const QString before = LogFilePath();
  SetLogFile(log);
  QDialog dialog;
  // The window must be on show before its limits change, and setFixedSize changes both the minimum
  // and the maximum size.
  dialog.show();
  QApplication::processEvents();
  dialog.setFixedSize(320, 200);
  QApplication::processEvents();
  SetLogFile(before);
  const QString text = QString::fromStdString(testsupport::ReadFile(log.toStdString()));
  EXPECT_TRUE(text.contains(QStringLiteral(" warning default: This plugin does not support propagateSizeHints()\n")))
      << text.toStdString();
}
