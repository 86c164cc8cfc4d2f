// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertEntry.h"

#include "feed/Wire.h"

// Flattens an alert into the journal's entry, writing the rule as a fixed text so that stored
// entries don't depend on the enum's numbering.
QString AlertRuleName(AlertRule rule) {
  switch (rule) {
    case AlertRule::Watched: return QStringLiteral("watched");
    case AlertRule::RankingTop: return QStringLiteral("ranking_top");
    case AlertRule::FeedDown: return QStringLiteral("feed_down");
    case AlertRule::FeedBack: return QStringLiteral("feed_back");
    case AlertRule::LoginSummary: return QStringLiteral("login_summary");
  }
  return QString();
}

journal::AlertEntry ToJournalEntry(const Alert& alert) {
  journal::AlertEntry e;
  e.atMs = alert.atMs;
  e.rule = AlertRuleName(alert.rule);
  e.summary = alert.summary;
  e.body = alert.body;
  // Feed rules and the summary carry list -1 and leave here with the stock fields at their
  // defaults.
  if (alert.list < 0 || alert.list >= kFeedListCount) return e;
  e.code = alert.stock.code;
  e.name = alert.stock.name;
  // Ids run on from kFirstListId in index order, so index 2 becomes kFirstListId + 2.
  e.listId = kFirstListId + alert.list;
  e.listTitle = alert.listTitle;
  e.rank = alert.stock.rank;
  e.price = alert.stock.price;
  e.change = alert.stock.change;
  return e;
}
