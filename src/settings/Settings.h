// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's settings: one INI file, and the table of its keys (kSettingKeys below) with
// their defaults and bounds; every read names a key of the table. The file is
// $XDG_CONFIG_HOME/vennor/vennor.ini (~/.config when that is unset), or the file that the
// environment variable VENNOR_CONFIG names.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <map>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

// Keys of the settings file. Without a built-in default: a missing key reads as empty.
inline constexpr const char* kFeedServerAddress = "FeedServerAddress";
inline constexpr const char* kSnapshotHost = "SnapshotHost";
inline constexpr const char* kSnapshotTokenFactor = "SnapshotTokenFactor";
inline constexpr const char* kSnapshotGDivisor = "SnapshotGDivisor";
inline constexpr const char* kLimitStatsHost = "LimitStatsHost";
inline constexpr const char* kBreadthHost = "BreadthHost";
inline constexpr const char* kIndexQuoteHost = "IndexQuoteHost";
inline constexpr const char* kIndexQuoteToken = "IndexQuoteToken";
// The page a double-click on a list's row opens: an http or https URL with {code} where the
// stock code goes. Empty: a double-click does nothing.
inline constexpr const char* kStockUrlTemplate = "StockUrlTemplate";
// For real networks; each has a default when missing or unusable.
inline constexpr const char* kFeedConnectTimeoutMs = "FeedConnectTimeoutMs";
inline constexpr const char* kFeedKeepAliveIdleSeconds = "FeedKeepAliveIdleSeconds";
inline constexpr const char* kFeedKeepAliveIntervalSeconds = "FeedKeepAliveIntervalSeconds";
inline constexpr const char* kFeedKeepAliveCount = "FeedKeepAliveCount";
inline constexpr const char* kStaleAfterSeconds = "StaleAfterSeconds";
// The journal of the day's frames: Journal=0 turns it off; JournalDays is how many days it keeps
// (today included); JournalMaxMiB caps its size on disk; JournalRetrySeconds is how often a
// journal stopped by a fault (a full disk) tries to write again.
inline constexpr const char* kJournal = "Journal";
inline constexpr const char* kJournalDays = "JournalDays";
inline constexpr const char* kJournalMaxMiB = "JournalMaxMiB";
inline constexpr const char* kJournalRetrySeconds = "JournalRetrySeconds";
// Alerts: a watched code entering a list (AlertWatchedCodes=0 turns it off), a code entering
// the ranking list's top AlertRankingTop rows (0: off), the feed down or quiet and back
// (AlertFeed=0 turns it off); AlertOutsideSessions=1 lets them through outside the trading
// phases; one code and rule alerts at most once per AlertRepeatMinutes.
inline constexpr const char* kAlertWatchedCodes = "AlertWatchedCodes";
inline constexpr const char* kAlertRankingTop = "AlertRankingTop";
inline constexpr const char* kAlertFeed = "AlertFeed";
inline constexpr const char* kAlertOutsideSessions = "AlertOutsideSessions";
inline constexpr const char* kAlertRepeatMinutes = "AlertRepeatMinutes";
// The window's look: its theme, and how rises and falls are coloured (低调: neutral text with
// ▲/▼ before the value). Each takes one of its words below, the first by default.
inline constexpr const char* kTheme = "Theme";
inline constexpr const char* kRiseFallColors = "RiseFallColors";
inline constexpr const char* kThemeChoices[] = {"浅色", "深色"};
inline constexpr const char* kRiseFallChoices[] = {"红涨绿跌", "绿涨红跌", "低调"};
// The desktop: StartWithDesktop=1 keeps an autostart entry for the client (written or removed
// when the settings window saves); AutoLogin=1 presses 登录 once the window is up.
inline constexpr const char* kStartWithDesktop = "StartWithDesktop";
inline constexpr const char* kAutoLogin = "AutoLogin";

// One key of the settings file. A whole-number key has bounds (low <= high); a text key has
// none (low > high). `byDefault` is what a missing or unusable value gives. A `secret` value
// is never printed, logged or shown in the clear. A choice key is a text key that takes one
// of its `choices`, the first when missing or unusable.
struct SettingKey {
  const char* key;
  std::optional<long long> byDefault;
  long long low = 1;
  long long high = 0;
  bool secret = false;
  std::span<const char* const> choices = {};

  constexpr bool Whole() const { return low <= high; }
  constexpr bool Choice() const { return !choices.empty(); }
};

// Every key of the settings file; README's settings tables and config/vennor.ini.example say
// the same (a test holds them together).
inline constexpr SettingKey kSettingKeys[] = {
    {kFeedServerAddress, std::nullopt},
    {kSnapshotHost, std::nullopt},
    {kSnapshotTokenFactor, std::nullopt, 1, std::numeric_limits<std::int64_t>::max()},
    {kSnapshotGDivisor, std::nullopt, 1, std::numeric_limits<std::int64_t>::max()},
    {kLimitStatsHost, std::nullopt},
    {kBreadthHost, std::nullopt},
    {kIndexQuoteHost, std::nullopt},
    {kIndexQuoteToken, std::nullopt, 1, 0, true},
    {kStockUrlTemplate, std::nullopt},
    {kFeedConnectTimeoutMs, 3000, 1, 600000},
    {kFeedKeepAliveIdleSeconds, 10, 1, 32767},
    {kFeedKeepAliveIntervalSeconds, 5, 1, 32767},
    {kFeedKeepAliveCount, 2, 1, 127},
    {kStaleAfterSeconds, 60, 1, std::numeric_limits<int>::max()},
    // The journal's keys.
    {kJournal, 1, 0, 1},
    {kJournalDays, 10, 1, 3650},
    {kJournalMaxMiB, 2048, 1, 1 << 20},
    {kJournalRetrySeconds, 30, 1, 3600},
    // The alerts' keys.
    {kAlertWatchedCodes, 1, 0, 1},
    {kAlertRankingTop, 0, 0, 20},
    {kAlertFeed, 1, 0, 1},
    {kAlertOutsideSessions, 0, 0, 1},
    {kAlertRepeatMinutes, 10, 1, 1440},
    // The window's look.
    {kTheme, std::nullopt, 1, 0, false, kThemeChoices},
    {kRiseFallColors, std::nullopt, 1, 0, false, kRiseFallChoices},
    // The desktop's keys.
    {kStartWithDesktop, 0, 0, 1},
    {kAutoLogin, 0, 0, 1},
};

inline constexpr std::size_t kSettingKeyCount = std::size(kSettingKeys);

// The index of `key` in the table; kSettingKeyCount when it has none. An index, not a
// pointer: under the sanitizers the compiler may not take a global's address as non-null in
// a constant expression. Any thread; usable in constant expressions.
constexpr std::size_t SettingKeyIndex(std::string_view key) {
  for (std::size_t i = 0; i < kSettingKeyCount; ++i)
    if (key == kSettingKeys[i].key) return i;
  return kSettingKeyCount;
}

// The default of a whole-number key with a default, at compile time: a key without one does
// not compile.
consteval long long SettingDefault(std::string_view key) { return kSettingKeys[SettingKeyIndex(key)].byDefault.value(); }

// A key of kSettingKeys (kWhole: one that holds a whole number). From a name it is made at
// compile time, so a key that is not in the table as such does not compile.
template <bool kWhole>
class TableSettingKey {
 public:
  // Implicit, so that a key reads as settings.Value(kSnapshotHost) or
  // settings.Integer(kJournalDays).
  consteval TableSettingKey(const char* key) : m_entry(Find(key)) {}
  // A table entry taken as it is (tests walking the table); a text key reads as 0 as a number.
  explicit constexpr TableSettingKey(const SettingKey& entry) : m_entry(&entry) {}
  constexpr const SettingKey& Entry() const { return *m_entry; }

 private:
  static consteval const SettingKey* Find(const char* key) {
    const std::size_t i = SettingKeyIndex(key);
    if (i == kSettingKeyCount || (kWhole && !kSettingKeys[i].Whole())) throw "not a key of kSettingKeys of this kind";
    return &kSettingKeys[i];
  }
  const SettingKey* m_entry;
};
using SettingName = TableSettingKey<false>;
using WholeSettingKey = TableSettingKey<true>;

class Settings {
 public:
  // Any thread. Reads the file once, exactly as written (SettingsFile.h); a missing file
  // gives empty settings. Only a regular file of at most 1 MiB is read, its open never
  // blocks: anything else (a FIFO, a device, a folder, a huge or binary file) gives empty
  // settings and a file problem. Problems and the keys of other sections are logged once.
  static Settings Load();
  static Settings LoadFile(const QString& path);
  // Where Load reads from. Any thread.
  static QString DefaultPath();

  // Any thread (the object is immutable after loading). Empty when the key is missing.
  QString Value(SettingName key) const;
  // Any thread. A whole-number key as a decimal number within its bounds (blanks around it
  // allowed); its default when missing or holding anything else (0 for a key without one).
  long long Integer(WholeSettingKey key) const;
  // Any thread. A choice key as the index of its value among its choices (blanks around it
  // allowed); 0, the default, when missing or holding anything else (or for any other key).
  int Choice(SettingName key) const;
  // Owner's thread, before the object is shared.
  void Set(const QString& key, const QString& value) { m_values[key] = value; }
  // What kept the file from being read as a sound settings file (Chinese, for the status
  // strip): not readable, not a regular file, too large, not text, broken lines, keys given
  // twice. Any thread.
  const QStringList& FileProblems() const { return m_fileProblems; }
  // Every key read and its value (keys outside the table included). Any thread.
  const std::map<QString, QString>& All() const { return m_values; }

 private:
  QString Text(const QString& key) const;
  long long Integer(const QString& key, long long low, long long high, long long fallback) const;
  std::map<QString, QString> m_values;
  QStringList m_fileProblems;
};
