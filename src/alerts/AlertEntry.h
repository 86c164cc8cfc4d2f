// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An alert as the journal keeps it.
#include "alerts/AlertEngine.h"
#include "journal/DayEntries.h"

// The rule's name in the journal ("watched", "ranking_top", "feed_down", "feed_back",
// "login_summary"). Any thread (pure).
QString AlertRuleName(AlertRule rule);
// The journal's entry for `alert`: the list rules with the stock, its list (as its list id)
// and row; the feed rules and the summary without. Any thread (pure).
journal::AlertEntry ToJournalEntry(const Alert& alert);
