// SPDX-License-Identifier: GPL-3.0-or-later
// Ending the modal run: Enter (also in the account box), Esc, the close box and a close request.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "app/CloseRequests.h"
#include "app/VennorDlg.h"
#include "platform/Log.h"
#include "res/resource.h"

using namespace apptest;

namespace {

struct CloseCase {
  const char* name;
  int focusId;                               // control that has the focus when the key goes
  std::function<void(CVennorDlg&)> action;  // runs inside the modal loop
  int result;
};

void Key(CVennorDlg& dlg, int id, Qt::Key key) { QTest::keyClick(dlg.GetDlgItem(id), key); }

}  // namespace

class CloseTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  void SetUp() override { EnsureApp(); }
};

TEST_P(CloseTest, EndsTheModalRun) {
  const CloseCase& c = GetParam();
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  bool ran = false;
  QTimer::singleShot(0, [&] {
    ran = true;
    EXPECT_EQ(dlg.Window()->focusWidget(), dlg.GetDlgItem(IDC_ACCOUNT_EDIT)) << "the run starts in the account box";
    dlg.GetDlgItem(c.focusId)->setFocus();
    // What the user typed, and a notice box the closing transfer must not copy back.
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_ACCOUNT_EDIT))->setText("alice");
    dlg.SetDlgItemText(IDC_NOTICE_EDIT, "typed into the notice box");
    c.action(dlg);
  });
  const Watchdog watchdog(std::chrono::seconds(10), [&] { dlg.EndDialog(-2); });
  const int result = dlg.DoModal();
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(dlg.Window(), nullptr) << "the window is gone after the run";
  EXPECT_TRUE(dlg.UiInvoker().IsClosed());
  EXPECT_EQ(dlg.NoticeText(), QStringLiteral("功能暂未开放，敬请期待！"));
  EXPECT_EQ(dlg.AccountText(), result == 1 ? QStringLiteral("alice") : QStringLiteral("你的帐号"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CloseTest,
    ::testing::Values(
        CloseCase{"EnterInAccountBox", IDC_ACCOUNT_EDIT, [](CVennorDlg& d) { Key(d, IDC_ACCOUNT_EDIT, Qt::Key_Return); }, 1},
        CloseCase{"KeypadEnterInPasswordBox", IDC_PASSWORD_EDIT, [](CVennorDlg& d) { Key(d, IDC_PASSWORD_EDIT, Qt::Key_Enter); }, 1},
        CloseCase{"EnterInNoticeBox", IDC_NOTICE_EDIT, [](CVennorDlg& d) { Key(d, IDC_NOTICE_EDIT, Qt::Key_Return); }, 1},
        CloseCase{"EnterInList", IDC_RANKING_LIST, [](CVennorDlg& d) { Key(d, IDC_RANKING_LIST, Qt::Key_Return); }, 1},
        CloseCase{"EscInAccountBox", IDC_ACCOUNT_EDIT, [](CVennorDlg& d) { Key(d, IDC_ACCOUNT_EDIT, Qt::Key_Escape); }, 2},
        CloseCase{"EscInNoticeBox", IDC_NOTICE_EDIT, [](CVennorDlg& d) { Key(d, IDC_NOTICE_EDIT, Qt::Key_Escape); }, 2},
        CloseCase{"CloseBox", IDC_ACCOUNT_EDIT, [](CVennorDlg& d) { d.Window()->close(); }, 2},
        // Enter on the focused Login button presses the button (which does nothing yet) and
        // leaves the window open; Esc then ends the run.
        CloseCase{"EnterOnLoginButtonThenEsc", IDC_LOGIN_BUTTON,
                  [](CVennorDlg& d) {
                    Key(d, IDC_LOGIN_BUTTON, Qt::Key_Return);
                    EXPECT_TRUE(d.Window()->isVisible());
                    Key(d, IDC_LOGIN_BUTTON, Qt::Key_Escape);
                  },
                  2}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST(NoticeBoxTest, CtrlEnterStartsANewLine) {
  EnsureApp();
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  ASSERT_TRUE(dlg.Create());
  QWidget* box = dlg.GetDlgItem(IDC_NOTICE_EDIT);
  box->setFocus();
  dlg.SetDlgItemText(IDC_NOTICE_EDIT, "ab");
  QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(box, "c");
  EXPECT_EQ(dlg.GetDlgItemText(IDC_NOTICE_EDIT), "ab\r\nc");
  EXPECT_TRUE(dlg.Window()->isVisible());
}

// A message box that a worker raised (the real QMessageBox) does not keep the window from
// being used or closed: Esc in the window ends the run, the box goes with it and the worker
// waiting for it is released.
TEST(MessageBoxTest, AnOpenBoxNeverStopsTheWindowFromClosing) {
  EnsureApp();
  CVennorDlg dlg(DefaultMessagePresenter());
  std::atomic<bool> released{false};
  bool boxSeen = false;
  std::jthread worker;
  QTimer poll;  // fires inside the box's own event loop too
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w != dlg.Window() && w->isVisible() && w->windowTitle() == QStringLiteral("Vennor")) {
        boxSeen = true;
        poll.stop();
        EXPECT_FALSE(released);
        EXPECT_NE(QApplication::activeModalWidget(), w) << "the box must not block the window";
        Key(dlg, IDC_ACCOUNT_EDIT, Qt::Key_Escape);  // the window itself still takes the key
        return;
      }
    }
  });
  QTimer::singleShot(0, [&] {
    worker = std::jthread([&] {
      dlg.DialogPort().MessageBox(QStringLiteral("连接服务器 失败"));
      released = true;
    });
    poll.start(50);
  });
  const Watchdog watchdog(std::chrono::seconds(20), [&] { dlg.EndDialog(-2); });
  EXPECT_EQ(dlg.DoModal(), 2);
  worker.join();
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(released);
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible() && w->windowTitle() == QStringLiteral("Vennor")) << "the box stayed open";
}

// A stop signal or the desktop session's end closes the window as the close box does, with a
// modal box open over it (dismissed first, as a person would): the run ends with IDCANCEL
// and one log line names the cause; a later request does nothing more.
TEST(CloseRequestTest, DismissesTheBoxesOverTheWindowAndEndsTheRunAsTheCloseBox) {
  EnsureApp();
  QTemporaryDir logDir;
  const QString oldLog = LogFilePath();
  const QString log = logDir.filePath(QStringLiteral("vennor.log"));
  SetLogFile(log);
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  CloseRequests requests;
  requests.SetWindow(&dlg);
  bool boxReturned = false;
  QTimer::singleShot(0, [&] {
    QMessageBox box(dlg.Window());
    box.setText(QStringLiteral("连接服务器 失败"));
    QTimer::singleShot(50, [&] {
      EXPECT_EQ(QApplication::activeModalWidget(), &box);
      requests.Request(QStringLiteral("SIGTERM"));
    });
    box.exec();
    boxReturned = true;
  });
  const Watchdog watchdog(std::chrono::seconds(10), [&] { dlg.EndDialog(-2); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(boxReturned);
  EXPECT_TRUE(requests.Requested());
  requests.Request(QStringLiteral("the desktop session's end"));
  requests.SetWindow(nullptr);
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_EQ(text.count(QStringLiteral("app: SIGTERM: the window closes as by its close box")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("app: ")), 1) << text.toStdString();
  SetLogFile(oldLog);
}
