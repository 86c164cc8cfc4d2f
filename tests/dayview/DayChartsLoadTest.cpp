// SPDX-License-Identifier: GPL-3.0-or-later
// The window's start-up does not pay for Qt Charts: the library is mapped into the process
// only once a chart window opens, and a chart module that cannot be loaded is said in the
// window while the rest of it works. This executable does not link Qt Charts.
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "dayview/DayCharts.h"
#include "dayview/DayWindows.h"

using namespace apptest;

namespace {

bool QtChartsMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "no /proc/self/maps";
    return false;
  }
  return maps.readAll().contains("libQt6Charts");
}

}  // namespace

TEST(DayChartsLoadTest, QtChartsIsMappedOnlyOnceAChartWindowOpens) {
  EnsureApp();
  RecordingPresenter presenter;
  CVennorDlg dlg(presenter);
  ASSERT_TRUE(dlg.Create());
  Settle();
  EXPECT_FALSE(QtChartsMapped()) << "at start";
  dlg.DayWindows().SetDayQueries({[](std::stop_token, std::vector<journal::AlertEntry>*, QString*) { return true; },
                     [](std::stop_token, const QString& code, const QString&, journal::DayTrack* out, QString*) {
                       out->day = QStringLiteral("2026-12-24");
                       out->code = code;
                       return true;
                     },
                     [](std::stop_token, journal::MarketDay* out, QString*) {
                       out->day = QStringLiteral("2026-12-24");
                       out->passes.resize(1);
                       return true;
                     }});
  AlertsWindow* alerts = dlg.DayWindows().OpenAlertsWindow();
  ASSERT_TRUE(WaitUntil([&] { return !alerts->Busy(); }));
  EXPECT_FALSE(QtChartsMapped()) << "今日提醒 draws no chart";

  // A module that is not there: the window says so in place of the chart, and shows the rest.
  QTemporaryDir dir;
  SetDayChartsModulePath(dir.filePath(QStringLiteral("libvennor_daycharts.so")));
  MarketWindow* market = dlg.DayWindows().OpenMarketWindow();
  ASSERT_TRUE(WaitUntil([&] { return !market->Busy(); }));
  EXPECT_EQ(market->Chart(), nullptr);
  auto* noChart = market->findChild<QLabel*>(QStringLiteral("noChart"));
  ASSERT_NE(noChart, nullptr);
  EXPECT_TRUE(noChart->text().contains(QStringLiteral("无法载入图表组件"))) << noChart->text().toStdString();
  EXPECT_FALSE(market->StatusIsError()) << market->StatusText().toStdString();
  EXPECT_TRUE(market->StatusText().contains(QStringLiteral("行情 1 次"))) << market->StatusText().toStdString();
  EXPECT_FALSE(market->SavePicture(dir.filePath(QStringLiteral("x.png"))));
  EXPECT_FALSE(QtChartsMapped());

  // The program's own module, from beside the program.
  SetDayChartsModulePath(QString());
  TrackWindow* track = dlg.DayWindows().OpenTrackWindow(QStringLiteral("600000"));
  EXPECT_NE(track->Chart(), nullptr) << track->ChartProblem().toStdString();
  EXPECT_TRUE(QtChartsMapped()) << "loaded with the first chart window";
  ASSERT_TRUE(WaitUntil([&] { return !track->Busy(); }));
  dlg.DestroyWindow();
}
