// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alert rules and what keeps them from becoming a storm.
//
// Rules: a watched code enters one of the five lists; any code enters the top
// AlertRankingTop rows of the ranking list; the feed goes down or quiet past
// StaleAfterSeconds, and comes back. A list's first frame raises nothing row by row: what
// the rules find in the first frames of the session goes into one summary alert.
//
// Storm rules: alerts only while the market trades (unless AlertOutsideSessions); the same
// code and rule at most once per AlertRepeatMinutes; notifications at most one a second,
// those that come between folded into the next one's "另有 N 条提醒". Every alert, folded
// or not, reaches the alert callback.
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QHash>
#include <QSet>

#include "feed/FeedReceiver.h"
#include "feed/Wire.h"
#include "lists/RenderLists.h"
#include "session/SessionClock.h"
#include "settings/Settings.h"
#include "surface/WindowSurface.h"

enum class AlertRule { Watched, RankingTop, FeedDown, FeedBack, LoginSummary };

struct Alert {
  AlertRule rule = AlertRule::Watched;
  std::int64_t atMs = 0;  // wall clock
  int list = -1;          // FeedList index; -1 for the feed rules and the summary
  ListedStock stock;      // the list rules
  QString listTitle;
  int entries = 0;        // the summary: the stocks it names
  QString summary;        // the notification's texts
  QString body;
};

// What the sender gets: at most one a second. Plain value.
struct AlertNotice {
  QString summary;
  QString body;
  QString code;   // empty for the feed rules and the summary
  int list = -1;  // FeedList index of the row the default action selects
};

// Sends notices. Notify is called on the alert engine's thread and returns at once.
class IAlertNotifier {
 public:
  virtual ~IAlertNotifier() = default;
  virtual void Notify(const AlertNotice& notice) = 0;
};

// The engine's settings. Plain value; any thread.
struct AlertOptions {
  bool watchedRule = true;
  int rankingTop = 0;  // 0: off
  bool feedRule = true;
  bool outsideSessions = false;
  std::chrono::minutes repeat{10};
  std::chrono::seconds staleAfter{60};
  // The first frames of the lists that come within this of the first one share the summary.
  std::chrono::milliseconds summaryWindow{5000};
  std::chrono::milliseconds notifyInterval{1000};

  // AlertWatchedCodes, AlertRankingTop, AlertFeed, AlertOutsideSessions, AlertRepeatMinutes
  // and StaleAfterSeconds, with the bounds and defaults of kSettingKeys.
  static AlertOptions FromSettings(const Settings& settings);
};

class AlertEngine {
 public:
  // True while the market trades at `utcMs`; empty: always.
  using TradingNow = std::function<bool(std::int64_t utcMs)>;
  // Whether a code is watched; empty: none is.
  using Watched = std::function<bool(const QString& code)>;

  // `clock` and `notifier` (may be null) must outlive the engine.
  AlertEngine(AlertOptions options, ISessionClock& clock, TradingNow tradingNow, Watched watched,
              IAlertNotifier* notifier, std::function<void(const Alert&)> onAlert = {});

  // One thread at a time (the engine's worker, or a test). The rows of the lists drawn in a
  // pass, as the renderer's ShownRows gives them: an entry per list, empty for a list not
  // drawn.
  void OnLists(const std::array<std::optional<ListRows>, kFeedListCount>& drawn);
  // The feed's state now.
  void OnFeed(const FeedStatus& status);
  // Ends a summary whose window has passed and sends a notice that is due.
  void Tick();
  // Whether a later Tick has something to end or send: a summary open or a notice held.
  bool Due() const { return m_summaryOpen || m_pending.has_value(); }

  // Repeat-window entries kept (for memory checks). Same thread.
  int RepeatEntries() const { return static_cast<int>(m_lastRaised.size()); }

 private:
  bool Trading(std::int64_t now) const;
  // Raises `alert` unless the trading rule (when `gated`) or the repeat rule holds it back;
  // `key` empty: no repeat rule.
  void Raise(Alert alert, const QString& key, bool gated = true);
  bool Repeated(const QString& key, std::int64_t now);
  void ListAlert(AlertRule rule, int list, const ListedStock& stock, std::int64_t now);
  void FlushSummary(std::int64_t now);
  void Prune(std::int64_t now);

  const AlertOptions m_options;
  ISessionClock& m_clock;
  TradingNow m_tradingNow;
  Watched m_watched;
  IAlertNotifier* m_notifier;
  std::function<void(const Alert&)> m_onAlert;

  std::array<bool, kFeedListCount> m_seen{};           // the list has had its first frame
  std::array<QSet<QString>, kFeedListCount> m_shown;   // codes of its last drawn rows
  QSet<QString> m_top;                                 // codes in the ranking's top rows
  QHash<QString, std::int64_t> m_lastRaised;           // repeat key -> when
  std::int64_t m_prunedAt = 0;

  // The summary under way: the first frames of lists (at Login, or a list whose first frame
  // comes late) are summed up, never alerted row by row.
  bool m_summaryOpen = false;
  std::int64_t m_summaryDeadline = 0;
  QStringList m_summaryLines;
  int m_summaryEntries = 0;

  bool m_feedAlerted = false;   // a FeedDown went out for the spell under way
  bool m_wasTrading = false;    // at the last OnFeed
  std::int64_t m_tradingSince = 0;

  // The notice due next and how many came after it.
  std::optional<AlertNotice> m_pending;
  int m_folded = 0;
  std::int64_t m_lastNoticeMs = 0;
  bool m_noticeSent = false;
};
