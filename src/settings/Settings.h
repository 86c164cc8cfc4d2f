#pragma once
// The client's settings: one INI file. The original keys have no built-in defaults (a missing
// key reads as empty); the keys added for real networks have defaults where they are used.
// The file is $XDG_CONFIG_HOME/vennor/vennor.ini (~/.config when that is unset), or the file
// that the environment variable VENNOR_CONFIG names.
#include <QString>
#include <map>

class Settings {
 public:
  // Any thread. Reads the file once; a missing or unreadable file gives empty settings. Only
  // a regular file of at most 1 MiB is read, its open never blocks: anything else (a FIFO, a
  // device, a folder) is named in the log and gives empty settings.
  static Settings Load();
  static Settings LoadFile(const QString& path);
  // Where Load reads from. Any thread.
  static QString DefaultPath();

  // Any thread (the object is immutable after loading). Empty when the key is missing.
  QString Value(const QString& key) const;
  // Any thread. The value as a whole decimal number within [low, high] (blanks around it
  // allowed); `fallback` when the key is missing or holds anything else.
  long long Integer(const QString& key, long long low, long long high, long long fallback) const;
  void Set(const QString& key, const QString& value) { m_values[key] = value; }

 private:
  std::map<QString, QString> m_values;
};

// Keys of the settings file.
inline constexpr const char* kFeedServerAddress = "FeedServerAddress";
inline constexpr const char* kSnapshotHost = "SnapshotHost";
inline constexpr const char* kSnapshotTokenFactor = "SnapshotTokenFactor";
inline constexpr const char* kSnapshotGDivisor = "SnapshotGDivisor";
inline constexpr const char* kLimitStatsHost = "LimitStatsHost";
inline constexpr const char* kBreadthHost = "BreadthHost";
inline constexpr const char* kIndexQuoteHost = "IndexQuoteHost";
inline constexpr const char* kIndexQuoteToken = "IndexQuoteToken";
// Beyond the original set; each has a default that the code using it names.
inline constexpr const char* kFeedConnectTimeoutMs = "FeedConnectTimeoutMs";
inline constexpr const char* kFeedKeepAliveIdleSeconds = "FeedKeepAliveIdleSeconds";
inline constexpr const char* kFeedKeepAliveIntervalSeconds = "FeedKeepAliveIntervalSeconds";
inline constexpr const char* kFeedKeepAliveCount = "FeedKeepAliveCount";
inline constexpr const char* kStaleAfterSeconds = "StaleAfterSeconds";
// The page a double-click on a list's row opens: an http or https URL with {code} where the
// stock code goes. Empty: a double-click does nothing.
inline constexpr const char* kStockUrlTemplate = "StockUrlTemplate";
// The journal of the day's frames: Journal=0 turns it off; JournalDays is how many days it keeps
// (today included); JournalMaxMiB caps its size on disk.
inline constexpr const char* kJournal = "Journal";
inline constexpr const char* kJournalDays = "JournalDays";
inline constexpr const char* kJournalMaxMiB = "JournalMaxMiB";
