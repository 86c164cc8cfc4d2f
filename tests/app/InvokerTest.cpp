// SPDX-License-Identifier: GPL-3.0-or-later
// Workers reaching the window: blocking calls into the UI thread, and their release once the
// window has closed.
#include <QCoreApplication>
#include <QDialog>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "res/resource.h"
#include "platform/qt/Controls.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

class InvokerTest : public WindowTest {
 protected:
  // Runs `work` on a worker thread while the UI thread handles events; true when it ended.
  bool RunWorker(const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    const bool ended = WaitUntil([&] { return done.wait_for(0ms) == std::future_status::ready; });
    if (ended) done.get();
    return ended;
  }
  // Spins without handling events until `n` workers are blocked in Invoke.
  bool WaitForBlockedCallers(int n) {
    for (int i = 0; i < 5000; ++i) {
      if (dlg->UiInvoker().WaitingCallers() == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

};

}  // namespace

TEST_F(InvokerTest, AWorkersCallRunsOnTheUiThreadAndWaitsForIt) {
  QThread* ranOn = nullptr;
  bool result = false;
  ASSERT_TRUE(RunWorker([&] {
    result = dlg->UiInvoker().Invoke([&] {
      ranOn = QThread::currentThread();
      dlg->SetDlgItemText(IDC_ADVANCE_COUNT, "1234");
    });
    // The call has returned, so its work is visible here already.
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
  }));
  EXPECT_TRUE(result);
  EXPECT_EQ(dlg->GetDlgItemText(IDC_ADVANCE_COUNT), "1234");
}

TEST_F(InvokerTest, OnTheUiThreadACallRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(dlg->UiInvoker().Invoke([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST_F(InvokerTest, DialogPortFromAWorker) {
  auto* notice = static_cast<EditBox*>(dlg->GetDlgItem(IDC_NOTICE_EDIT));
  ASSERT_TRUE(RunWorker([&] {
    IDialogPort& port = dlg->DialogPort();
    port.SetLabelText(StatusLabel::ShIndex, "3000.00|1.00%");
    for (int i = 0; i < 50; ++i) port.AppendNoticeText(QString::asprintf("\r\nnotice %d", i));
    port.ScrollNoticeToBottom();
    port.MessageBox("连接服务器 失败");
  }));
  EXPECT_EQ(dlg->GetDlgItemText(IDC_SH_INDEX), "3000.00|1.00%");
  EXPECT_TRUE(dlg->GetDlgItemText(IDC_NOTICE_EDIT).startsWith(QStringLiteral("功能暂未开放，敬请期待！\r\nnotice 0\r\n")));
  EXPECT_TRUE(dlg->GetDlgItemText(IDC_NOTICE_EDIT).endsWith("\r\nnotice 49"));
  EXPECT_EQ(notice->verticalScrollBar()->value(), notice->verticalScrollBar()->maximum());
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].caption, "Vennor");
  EXPECT_EQ(presenter.shown[0].text, QStringLiteral("连接服务器 失败"));
  EXPECT_EQ(presenter.shown[0].parent, static_cast<QWidget*>(dlg->Window()));
  EXPECT_TRUE(presenter.shown[0].onUiThread);
}

TEST_F(InvokerTest, AfterTheWindowHasClosedCallsReturnAtOnceWithoutRunning) {
  bool postedRan = false;
  EXPECT_TRUE(dlg->UiInvoker().Post([&] { postedRan = true; }));  // its turn comes after the close
  dlg->EndDialog(IDCANCEL);
  bool ran = false;
  EXPECT_FALSE(dlg->UiInvoker().Invoke([&] { ran = true; })) << "UI thread";
  EXPECT_FALSE(dlg->UiInvoker().Post([&] { ran = true; })) << "posted";
  auto worker = std::async(std::launch::async, [&] {
    const bool r = dlg->UiInvoker().Invoke([&] { ran = true; });
    dlg->DialogPort().SetLabelText(StatusLabel::Advance, "9");
    dlg->DialogPort().MessageBox("x");
    return r;
  });
  // No event handling here: the worker must not need the UI thread to get out.
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(worker.get());
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(postedRan);
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(dlg->GetDlgItemText(IDC_ADVANCE_COUNT), "2000");
}

TEST_F(InvokerTest, CallsAlreadyWaitingAreReleasedWhenTheWindowCloses) {
  std::atomic<int> ran{0};
  auto call = [&] { return dlg->UiInvoker().Invoke([&] { ++ran; }); };
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  ASSERT_TRUE(WaitForBlockedCallers(2));
  dlg->DestroyWindow();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  Settle();  // the queued calls come due now and must not run
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(InvokerTest, ACallWaitingWhenTheModalRunEndsIsReleased) {
  // The call is queued while the UI thread is busy in a handler that ends the run; the
  // queued delivery comes due inside the ending loop and must find the window closed.
  std::future<bool> worker;
  std::atomic<bool> ran{false};
  QTimer::singleShot(0, [&] {
    worker = std::async(std::launch::async, [&] { return dlg->UiInvoker().Invoke([&] { ran = true; }); });
    ASSERT_TRUE(WaitForBlockedCallers(1));
    dlg->SendCommand(IDCANCEL);
  });
  const Watchdog watchdog(std::chrono::seconds(10), [&] { dlg->EndDialog(-2); });
  EXPECT_EQ(dlg->DoModal(), IDCANCEL);
  ASSERT_TRUE(worker.valid());
  ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(worker.get());
  EXPECT_FALSE(ran.load());
}

TEST_F(InvokerTest, ManyWorkersInterleaveOnTheUiThreadOneCallAtATime) {
  std::atomic<int> inside{0}, maxInside{0}, calls{0};
  ASSERT_TRUE(RunWorker([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i)
          dlg->UiInvoker().Invoke([&] {
            maxInside = std::max(maxInside.load(), ++inside);
            ++calls;
            --inside;
          });
      });
    for (auto& t : threads) t.join();
  }));
  EXPECT_EQ(calls.load(), 400);
  EXPECT_EQ(maxInside.load(), 1);
}
