// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertEngine.h"

#include <algorithm>

#include "exchange/BeijingTime.h"
#include "lists/ListTitles.h"

namespace {

// Entries past this many are only counted; FlushSummary then ends the list with an ellipsis.
constexpr int kSummaryLinesShown = 5;

QString TimeText(std::int64_t utcMs) { return BeijingDateTime(utcMs).toString(QStringLiteral("HH:mm:ss")); }

// Price and gain are left out when empty, the change never is: rank 3, change "5.1%" and neither
// of the others gives "第 3 名  涨幅 5.1%  09:31:05".
QString RowBody(const ListedStock& s, std::int64_t now) {
  QStringList parts;
  parts << QStringLiteral("第 %1 名").arg(s.rank);
  if (!s.price.isEmpty()) parts << QStringLiteral("现价 %1").arg(s.price);
  if (!s.gain.isEmpty()) parts << QStringLiteral("收益 %1").arg(s.gain);
  parts << QStringLiteral("涨幅 %1").arg(s.change) << TimeText(now);
  return parts.join(QStringLiteral("  "));
}

QString StockText(const ListedStock& s) { return s.code + QLatin1Char(' ') + s.name; }

// The list and the rule are part of the key, so an alert for a stock in one list does not hold
// back its alert in another list or under the other rule.
QString RepeatKey(const QString& code, AlertRule rule, int list) {
  return QStringLiteral("%1/%2/%3").arg(code).arg(static_cast<int>(rule)).arg(list);
}

}  // namespace

// Fields not set here, such as summaryWindow and notifyInterval, keep the defaults of
// AlertOptions.
AlertOptions AlertOptions::FromSettings(const Settings& settings) {
  AlertOptions o;
  o.watchedRule = settings.Integer(kAlertWatchedCodes) != 0;
  o.rankingTop = static_cast<int>(settings.Integer(kAlertRankingTop));
  o.feedRule = settings.Integer(kAlertFeed) != 0;
  o.outsideSessions = settings.Integer(kAlertOutsideSessions) != 0;
  o.repeat = std::chrono::minutes(settings.Integer(kAlertRepeatMinutes));
  o.staleAfter = std::chrono::seconds(settings.Integer(kStaleAfterSeconds));
  return o;
}

AlertEngine::AlertEngine(AlertOptions options, ISessionClock& clock, TradingNow tradingNow, Watched watched,
                         IAlertNotifier* notifier, std::function<void(const Alert&)> onAlert)
    : m_options(options),
      m_clock(clock),
      m_tradingNow(std::move(tradingNow)),
      m_watched(std::move(watched)),
      m_notifier(notifier),
      m_onAlert(std::move(onAlert)) {}

// Without a tradingNow callback every moment counts as trading.
bool AlertEngine::Trading(std::int64_t now) const {
  return m_options.outsideSessions || !m_tradingNow || m_tradingNow(now);
}

// The time is stored only when the alert is let through, so held-back tries do not lengthen the
// window. With a repeat of 10 minutes, a key raised at 0:00 is held at 9:00 and passes at 10:00.
bool AlertEngine::Repeated(const QString& key, std::int64_t now) {
  const auto it = m_lastRaised.constFind(key);
  const std::int64_t window = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.repeat).count();
  if (it != m_lastRaised.constEnd() && now - *it < window) return true;
  m_lastRaised.insert(key, now);
  return false;
}

void AlertEngine::Raise(Alert alert, const QString& key, bool gated) {
  // This gate comes before Repeated, which would otherwise start the window for an alert nobody
  // was told about.
  if (gated && !Trading(alert.atMs)) return;
  if (!key.isEmpty() && Repeated(key, alert.atMs)) return;
  if (m_onAlert) m_onAlert(alert);
  // m_onAlert has had the alert in full by now. The notifier gets the first one waiting, and later
  // ones only add to the count in its text.
  if (m_pending) {
    ++m_folded;
  } else {
    m_pending = AlertNotice{alert.summary, alert.body, alert.stock.code, alert.list};
  }
  Tick();
}

void AlertEngine::ListAlert(AlertRule rule, int list, const ListedStock& stock, std::int64_t now) {
  Alert a;
  a.rule = rule;
  a.atMs = now;
  a.list = list;
  a.stock = stock;
  a.listTitle = ListTitle(kFeedLists[list]);
  a.summary = rule == AlertRule::Watched
                  ? QStringLiteral("%1 进入 %2").arg(StockText(stock), a.listTitle)
                  : QStringLiteral("%1 进入 %2 前 %3").arg(StockText(stock), a.listTitle).arg(m_options.rankingTop);
  a.body = RowBody(stock, now);
  Raise(std::move(a), RepeatKey(stock.code, rule, list));
}

void AlertEngine::OnLists(const std::array<std::optional<ListRows>, kFeedListCount>& drawn) {
  const std::int64_t now = m_clock.NowMs();
  for (int list = 0; list < kFeedListCount; ++list) {
    // A list without a value keeps its state from the last reading; an empty list that is present
    // clears it.
    if (!drawn[list]) continue;
    const ListRows& rows = *drawn[list];
    const bool ranking = list == static_cast<int>(FeedList::Ranking);
    QSet<QString> shown, top;
    for (const ListedStock& s : rows) {
      shown.insert(s.code);
      if (ranking && s.rank <= m_options.rankingTop) top.insert(s.code);
    }
    const bool first = !m_seen[list];
    m_seen[list] = true;
    // The first reading of a list has nothing to compare with, so its stocks go into one summary
    // instead of an alert each.
    if (first) {
      if (!m_summaryOpen) {
        m_summaryOpen = true;
        // The first list sets the deadline and later ones do not move it, so a list that never
        // arrives cannot hold the summary back.
        m_summaryDeadline = now + m_options.summaryWindow.count();
      }
      for (const ListedStock& s : rows) {
        const bool watched = m_options.watchedRule && m_watched && m_watched(s.code);
        const bool isTop = top.contains(s.code);
        if (!watched && !isTop) continue;
        // Held back from repeating once it has been named in the summary.
        if (watched) m_lastRaised.insert(RepeatKey(s.code, AlertRule::Watched, list), now);
        if (isTop) m_lastRaised.insert(RepeatKey(s.code, AlertRule::RankingTop, list), now);
        ++m_summaryEntries;
        if (m_summaryLines.size() < kSummaryLinesShown)
          m_summaryLines << QStringLiteral("%1 %2 第 %3 名").arg(StockText(s), ListTitle(kFeedLists[list])).arg(s.rank);
      }
    } else {
      for (const ListedStock& s : rows) {
        const bool watched = m_options.watchedRule && m_watched && m_watched(s.code);
        const bool entered = !m_shown[list].contains(s.code);
        // A watched stock that enters straight into the top gives the watched alert alone. One
        // already shown that climbs into the top gives the ranking alert.
        if (watched && entered) ListAlert(AlertRule::Watched, list, s, now);
        else if (top.contains(s.code) && !m_top.contains(s.code)) ListAlert(AlertRule::RankingTop, list, s, now);
      }
    }
    // Replaced only after the loop, which compares with the previous reading. A stock that drops
    // out and returns counts as entering again, subject to the repeat window.
    m_shown[list] = std::move(shown);
    if (ranking) m_top = std::move(top);
  }
  if (m_summaryOpen && std::all_of(m_seen.begin(), m_seen.end(), [](bool s) { return s; })) FlushSummary(now);
}

void AlertEngine::FlushSummary(std::int64_t now) {
  // Closed before Raise, because Raise calls Tick, which would flush again while the summary is
  // open and past its deadline.
  m_summaryOpen = false;
  if (m_summaryEntries == 0) return;
  Alert a;
  a.rule = AlertRule::LoginSummary;
  a.atMs = now;
  a.entries = m_summaryEntries;
  a.summary = QStringLiteral("登录时已在榜 %1 只").arg(m_summaryEntries);
  QStringList lines = m_summaryLines;
  if (m_summaryEntries > m_summaryLines.size()) lines << QStringLiteral("…");
  lines << TimeText(now);
  a.body = lines.join(QLatin1Char('\n'));
  m_summaryLines.clear();
  m_summaryEntries = 0;
  Raise(std::move(a), QString());
}

void AlertEngine::OnFeed(const FeedStatus& status) {
  if (!m_options.feedRule) return;
  const std::int64_t now = m_clock.NowMs();
  const bool trading = Trading(now);
  // Only the change from not trading to trading moves the start.
  if (trading && !m_wasTrading) m_tradingSince = now;
  m_wasTrading = trading;
  // Quiet counts from the later of the last frame and the start of trading: no frames come
  // between the sessions, and that is no fault.
  const std::int64_t since = std::max({status.lastFrameAtMs, status.connectedAtMs, m_tradingSince});
  const std::int64_t staleMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.staleAfter).count();
  const bool down = status.state == FeedState::Reconnecting;
  const bool quiet = status.state == FeedState::Connected && status.connectedAtMs > 0 && now - since > staleMs;
  Alert a;
  a.atMs = now;
  if (down || quiet) {
    // Outside trading the flag stays unset, so a break that lasts into the session is told then.
    // Once set, it keeps repeated calls to one alert per spell.
    if (m_feedAlerted || !trading) return;
    m_feedAlerted = true;
    a.rule = AlertRule::FeedDown;
    a.summary = down ? QStringLiteral("推送中断") : QStringLiteral("推送停滞");
    a.body = (down ? QStringLiteral("与推送服务器的连接已断开，正在重连") : QStringLiteral("已 %1 秒无推送").arg((now - since) / 1000)) +
             QStringLiteral("  ") + TimeText(now);
    Raise(std::move(a), QString(), false);
    return;
  }
  if (!m_feedAlerted) return;
  m_feedAlerted = false;
  a.rule = AlertRule::FeedBack;
  a.summary = QStringLiteral("推送恢复");
  a.body = TimeText(now);
  // The spell's end is told whenever it comes, so the trader is never left with "down".
  Raise(std::move(a), QString(), false);
}

void AlertEngine::Prune(std::int64_t now) {
  if (now - m_prunedAt < 60000) return;
  m_prunedAt = now;
  const std::int64_t window = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.repeat).count();
  for (auto it = m_lastRaised.begin(); it != m_lastRaised.end();) {
    // The same limit as in Repeated, so only keys that no longer hold anything back are dropped.
    if (now - *it >= window) it = m_lastRaised.erase(it);
    else ++it;
  }
}

// Has to be called regularly as well as from Raise: a waiting notice, or a summary whose lists
// have not all come, goes out only here.
void AlertEngine::Tick() {
  const std::int64_t now = m_clock.NowMs();
  if (m_summaryOpen && now >= m_summaryDeadline) FlushSummary(now);
  Prune(now);
  if (!m_pending) return;
  // With an interval of 10 s and alerts at 0, 2, 4 and 6 s, the first goes out at once. The second
  // waits for the first Tick from 10 s on and then mentions 2 more.
  if (m_noticeSent && now - m_lastNoticeMs < m_options.notifyInterval.count()) return;
  AlertNotice notice = std::move(*m_pending);
  m_pending.reset();
  if (m_folded > 0) notice.body += QStringLiteral("\n另有 %1 条提醒").arg(m_folded);
  m_folded = 0;
  m_noticeSent = true;
  m_lastNoticeMs = now;
  // Pending notice, count and send time are settled before this call, so an alert raised from
  // inside Notify starts a new notice and waits its turn.
  if (m_notifier) m_notifier->Notify(notice);
}
