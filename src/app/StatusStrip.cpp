// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusStrip.h"

#include <QDateTime>

#include <algorithm>

#include "exchange/BeijingTime.h"
#include "settings/Settings.h"

namespace {

// The exchange's time of day; a trader whose machine keeps another zone is told which.
QString ClockText(std::int64_t ms) {
  // 0 or less stands for an event that has not happened.
  if (ms <= 0) return QStringLiteral("--");
  const QString text = BeijingDateTime(ms).toString(QStringLiteral("HH:mm:ss"));
  // The machine's offset is taken at that very moment, so summer time is accounted for. On a
  // machine set to UTC, 01:31:05 UTC is shown as "北京时间 09:31:05".
  if (QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc() == kBeijingOffsetSeconds) return text;
  return QStringLiteral("北京时间 ") + text;
}

}  // namespace

StripView BuildStrip(const StripInputs& in) {
  StripView view;
  QStringList parts;
  // Without a calendar a default one decides the phase.
  view.phase = (in.calendar != nullptr ? *in.calendar : ExchangeCalendar()).PhaseAt(in.nowMs);
  // Outside the auctions and trading the feed is quiet by nature.
  const bool quietIsWarning = QuietFeedIsWarning(view.phase);

  QString feed = QStringLiteral("推送: ");
  if (!in.loggedIn) {
    feed += in.loginStopped ? QStringLiteral("未连接 (设置未完成, 未登录)") : QStringLiteral("未连接");
    // Not having logged in yet is no warning; a login stopped by the settings is.
    view.warning = view.warning || in.loginStopped;
  } else {
    switch (in.feed.state) {
      case FeedState::NotConnected: feed += QStringLiteral("未连接"); break;
      case FeedState::Connecting: feed += QStringLiteral("连接中"); break;
      case FeedState::Connected: {
        feed += QStringLiteral("已连接");
        // The later of the two, so silence from before a reconnect is not held against the new
        // connection.
        const std::int64_t since = std::max(in.feed.lastFrameAtMs, in.feed.connectedAtMs);
        // The larger measure wins, so a wall clock set back does not hide a silence: 20000 ms by
        // the clock and 65000 in steadyQuietMs give 65 seconds. The division drops fractions, so
        // 59999 ms is still 59.
        const std::int64_t quietSeconds = std::max(in.nowMs - since, in.steadyQuietMs) / 1000;
        // With neither time known `since` is 0, and the difference would be counted from the
        // epoch.
        if (quietIsWarning && since > 0 && quietSeconds >= in.staleAfterSeconds) {
          feed += QStringLiteral(" · 已 %1 秒无推送").arg(quietSeconds);
          view.warning = true;
          view.listsStale = true;
        }
        break;
      }
      case FeedState::Reconnecting:
        feed += QStringLiteral("重连中");
        if (in.feed.nextAttemptAtMs > in.nowMs) feed += QStringLiteral(" (下次 %1)").arg(ClockText(in.feed.nextAttemptAtMs));
        // Unlike silence on an open connection, a lost connection warns in every phase.
        view.warning = true;
        view.listsStale = true;
        break;
    }
  }
  parts << feed << QStringLiteral("最新推送 %1").arg(ClockText(in.feed.lastFrameAtMs));

  std::int64_t lastUpdate = 0;
  QStringList failing;
  for (int i = 0; i < kOverviewSourceCount; ++i) {
    const OverviewStatus::Source& s = in.overview.sources[static_cast<std::size_t>(i)];
    // The newest success among the sources, so one failing source does not hold the time back.
    lastUpdate = std::max(lastUpdate, s.lastOkAtMs);
    // One or two failed passes stay unmentioned; the third in the count brings the source's
    // problem into the strip.
    if (s.failedPasses >= 3 && !s.problem.isEmpty())
      failing << OverviewSourceName(static_cast<OverviewSource>(i)) + QStringLiteral(": ") + s.problem;
  }
  parts << QStringLiteral("行情更新 %1").arg(ClockText(lastUpdate)) << ExchangePhaseName(view.phase);
  if (!failing.isEmpty()) {
    parts << failing.join(QStringLiteral("，"));
    view.warning = true;
  }
  // Settings problems are held back until a login has been made or stopped.
  if ((in.loggedIn || in.loginStopped) && !in.settingsProblems.isEmpty()) {
    parts << QStringLiteral("设置问题: %1 (%2)").arg(in.settingsProblems.join(QStringLiteral("，")), in.settingsPath);
    view.warning = true;
  }
  if (!in.journalProblem.isEmpty()) {
    parts << (in.journalPaused ? QStringLiteral("记录已暂停: %1") : QStringLiteral("记录已停止: %1")).arg(in.journalProblem);
    view.warning = true;
  }
  // The latest alert right after the feed's state, where eliding the line leaves it whole; a
  // clock set back before it ends it at once rather than holding it longer.
  if (!in.alertSummary.isEmpty() && in.nowMs >= in.alertAtMs && in.nowMs - in.alertAtMs < kAlertShownMs)
    parts.insert(1, QStringLiteral("提醒 %1 %2").arg(ClockText(in.alertAtMs), in.alertSummary));
  view.text = parts.join(QStringLiteral(" | "));
  return view;
}

int StaleAfterSeconds(const Settings& settings) {
  return static_cast<int>(settings.Integer(kStaleAfterSeconds));
}
