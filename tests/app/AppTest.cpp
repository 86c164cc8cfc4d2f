// Start-up: the socket check, the modal run, and the real program's headless screenshot.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "support/TestSupport.h"
#include "app/VennorApp.h"
#include "app/Screenshot.h"
#include "app/VennorDlg.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

class FakeSockets : public ISocketStartup {
 public:
  explicit FakeSockets(int answer) : m_answer(answer) {}
  int Startup(SocketVersion requested, SocketVersion* granted) override {
    ++startups;
    asked = requested;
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

QWidget* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w) != nullptr && w->isVisible()) return w;
  return nullptr;
}

int VisibleDialogs() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QDialog*>(w) != nullptr && w->isVisible();
  return n;
}

}  // namespace

TEST(AppTest, FailedSocketStartUpShowsTheMessageAndNoWindow) {
  EnsureApp();
  FakeSockets sockets(10091);  // WSASYSNOTREADY
  RecordingPresenter presenter;
  int dialogsWhileShown = -1;
  presenter.onShow = [&] { dialogsWhileShown = VisibleDialogs(); };
  CVennorApp app(sockets, presenter);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 1);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, QStringLiteral("Windows 套接字初始化失败。"));
  EXPECT_EQ(presenter.shown[0].caption, "Vennor");
  EXPECT_EQ(presenter.shown[0].parent, nullptr);
  EXPECT_EQ(dialogsWhileShown, 0);
  EXPECT_EQ(VisibleDialogs(), 0);
  EXPECT_EQ(sockets.cleanups, 0);
}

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
      seenTitle = modal->windowTitle();
      EXPECT_EQ(QApplication::activeModalWidget(), modal) << "modal from its first appearance";
      EXPECT_EQ(QApplication::focusWidget(), static_cast<QDialog*>(modal)->focusWidget());
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  poll.start();
  const Watchdog watchdog(10s, [] {
    if (QWidget* modal = VisibleDialog()) modal->close();
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_EQ(seenTitle, QStringLiteral("Torvane股票排序及选股神器"));
  EXPECT_EQ(sockets.startups, 1);
  EXPECT_EQ(sockets.asked.major, 2);
  EXPECT_EQ(sockets.asked.minor, 2);
  EXPECT_EQ(sockets.cleanups, 1);
  EXPECT_TRUE(presenter.shown.empty());
}

TEST(AppTest, ScreenshotTimerIsOffWithoutTheVariable) {
  EnsureApp();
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
  testsupport::ChildProcess vennor(testsupport::ToolPath("vennor"), {}, "/dev/null", err,
                                   {"QT_QPA_PLATFORM=offscreen", "VENNOR_SCREENSHOT=" + shot,
                                    "VENNOR_SCREENSHOT_AFTER_MS=200"});
  ASSERT_EQ(vennor.Wait(30s), 0) << testsupport::ReadFile(err);
  QImage image(QString::fromStdString(shot));
  ASSERT_FALSE(image.isNull()) << testsupport::ReadFile(err);
  EXPECT_GT(image.width(), 500);
  EXPECT_GT(image.height(), 250);
  EXPECT_GT(CountNear(image, RGB(56, 142, 142)), 30) << "pick list headers";
  EXPECT_GT(CountNear(image, RGB(238, 118, 0)), 30) << "ranking list header";
  EXPECT_GT(CountPixels(image, RGB(229, 229, 229)), 1000) << "placeholder rows";
}
