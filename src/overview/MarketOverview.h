// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The market overview bar: one pass over the limit-statistics, breadth and index-quote
// endpoints fills the status bar labels and the four index change values.
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "platform/ThreadAnnotations.h"
#include "surface/WindowSurface.h"

class Settings;
struct FetchResult;

// The three sources of a pass, in pass order.
enum class OverviewSource { LimitStats = 0, Breadth = 1, IndexQuotes = 2 };
inline constexpr int kOverviewSourceCount = 3;

// How each source fared, for the status strip. Plain value; any thread.
struct OverviewStatus {
  struct Source {
    int failedPasses = 0;   // passes in a row whose answer was unusable
    QString problem;        // the latest failure, in Chinese ("HTTP 503", "无法连接"), empty when fine
    std::int64_t lastOkAtMs = 0;  // wall clock of the last usable answer, 0 for none
  };
  std::array<Source, kOverviewSourceCount> sources;
  int passes = 0;  // passes completed
};

// The Chinese name of a source as the strip shows it ("涨跌停", "涨跌统计", "指数").
QString OverviewSourceName(OverviewSource source);

class MarketOverview {
 public:
  // Any thread (the dialog builds it). Hosts are "name" or "name:port", reached over plain
  // HTTP; a host holding anything else (a path, user information) is not used, and its
  // requests count as failed. The token is sent, percent-encoded, as the index-quote query's
  // `token` value and is never printed or logged.
  MarketOverview(IDialogPort& dialog, QString limitStatsHost, QString breadthHost,
                 QString indexQuoteHost, QString indexQuoteToken);
  // Takes the three hosts and the token from the settings.
  MarketOverview(IDialogPort& dialog, const Settings& settings);
  MarketOverview(const MarketOverview&) = delete;
  MarketOverview& operator=(const MarketOverview&) = delete;

  // Overview thread only; one pass at a time. Fetches the three answers one after the
  // other and writes the labels through the dialog port. Reports nothing: a failed or
  // malformed answer leaves the labels as the failure rules say, and the next pass is the
  // retry. Once `stop` is requested the pass ends after its current fetch without writing
  // any further label.
  void UpdateMarketOverview(std::stop_token stop = {});

  // The handling of each step's fetched answer (empty when the fetch failed), as the pass
  // runs it: resets the step's counts, parses `text` and writes the step's labels. Each
  // returns whether the answer was usable (the step's object or records were found); once
  // `stop` is requested the parse ends early, no label is written and the answer counts as
  // unusable. An index record whose level or change field is over 64 characters is passed
  // over like one with fewer than six fields. Overview thread only (or a test's single
  // thread); never while a pass runs.
  bool ApplyLimitCounts(QString text, std::stop_token stop = {});
  bool ApplyBreadthCounts(QString text, std::stop_token stop = {});
  bool ApplyIndexQuotes(const QString& text, std::stop_token stop = {});

  // Any thread. How the sources have fared so far.
  OverviewStatus Status() const;

  // Any thread. The change values of the four index labels, in kIndexStatusLabels order, for
  // the label colour rule (LabelTextColor). Each is stored before its label text is set.
  const std::atomic<float> (&IndexChange() const)[4] { return m_indexChange; }
  // Tests drive the label colour rule through this; only UpdateMarketOverview writes it otherwise.
  std::atomic<float> (&IndexChange())[4] { return m_indexChange; }

  // Overview thread only (or once no pass is running). The counts of the latest pass.
  std::int32_t LimitUpCount() const { return m_limitUpCount; }
  std::int32_t LimitDownCount() const { return m_limitDownCount; }
  std::int32_t AdvanceCount() const { return m_advanceCount; }
  std::int32_t DeclineCount() const { return m_declineCount; }
  std::int32_t UnchangedCount() const { return m_unchangedCount; }

 private:
  void UpdateLimitCounts(const QString& stamp, std::stop_token stop);
  void UpdateBreadthCounts(std::stop_token stop);
  void UpdateIndexQuotes(const QString& stamp, std::stop_token stop);
  // Fetches `url` when `host` is usable; empty text otherwise, on any failure and for a
  // body over kStatusBodyLimit. `problem` gets the failure as the strip names it, or stays
  // empty.
  static QString Fetch(const QString& host, const QString& url, std::stop_token stop, QString& problem);
  // Records one source's outcome of this pass (and logs a change). Overview thread.
  void Record(OverviewSource source, QString problem);

  IDialogPort& m_dialog;
  const QString m_limitStatsHost;
  const QString m_breadthHost;
  const QString m_indexQuoteHost;
  const QString m_indexQuoteToken;  // secret: never printed or logged

  // Written by the pass only (overview thread).
  std::int32_t m_limitUpCount = 0;
  std::int32_t m_limitDownCount = 0;
  std::int32_t m_advanceCount = 0;
  std::int32_t m_declineCount = 0;
  std::int32_t m_unchangedCount = 0;
  // Written by the pass, read by the UI thread's colour rule; atomic, no lock.
  std::atomic<float> m_indexChange[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  mutable Mutex m_statusMutex;
  OverviewStatus m_status GUARDED_BY(m_statusMutex);  // written by the pass
};
