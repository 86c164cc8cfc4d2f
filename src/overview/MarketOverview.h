// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The market overview bar: one pass asks the limit-statistics, breadth and index-quote
// endpoints at once and fills the status bar labels and the four index change values.
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "platform/ThreadAnnotations.h"
#include "surface/WindowSurface.h"
#include "web/Fetch.h"

class Settings;

// The three sources of a pass, in pass order.
enum class OverviewSource { LimitStats = 0, Breadth = 1, IndexQuotes = 2 };
inline constexpr int kOverviewSourceCount = 3;

// How each source fared, for the status strip. Plain value; any thread.
struct OverviewStatus {
  // Passes in a row without a usable answer after which a source counts as failing: the
  // strip names it and its labels are drawn stale.
  static constexpr int kFailingPasses = 3;
  struct Source {
    int failedPasses = 0;   // passes in a row without a usable answer (a failure, an unusable answer, none in time)
    QString problem;        // the latest failure, in Chinese ("HTTP 503", "无法连接"), empty when fine
    std::int64_t lastOkAtMs = 0;  // wall clock of the last usable answer, 0 for none
    int requests = 0;       // requests sent (a source whose answer is still out is not asked again)
    bool Failing() const { return failedPasses >= kFailingPasses && !problem.isEmpty(); }
  };
  std::array<Source, kOverviewSourceCount> sources;
  int passes = 0;  // passes completed
};

// The Chinese name of a source as the strip shows it ("涨跌停", "涨跌统计", "指数").
QString OverviewSourceName(OverviewSource source);
// The source whose answer fills `label`. Any thread.
OverviewSource SourceOf(StatusLabel label);
// The bit of `source` in MarketOverview::StaleSources().
constexpr unsigned SourceBit(OverviewSource source) { return 1u << static_cast<unsigned>(source); }

class MarketOverview {
 public:
  // Any thread (the dialog builds it). Hosts are "name" or "name:port", reached over plain
  // HTTP; a host holding anything else (a path, user information) is not used, and its
  // requests count as failed. The token is sent, percent-encoded, as the index-quote query's
  // `token` value and is never printed or logged.
  // `clock` stamps the requests and lastOkAtMs and measures a pass's wait; it must outlive
  // the overview.
  MarketOverview(IDialogPort& dialog, QString limitStatsHost, QString breadthHost,
                 QString indexQuoteHost, QString indexQuoteToken, Clock& clock = SystemClock());
  // Takes the three hosts and the token from the settings.
  MarketOverview(IDialogPort& dialog, const Settings& settings, Clock& clock = SystemClock());
  MarketOverview(const MarketOverview&) = delete;
  MarketOverview& operator=(const MarketOverview&) = delete;

  // How long a pass waits for the answers it asked for; well under the pause between passes.
  static constexpr std::chrono::milliseconds kAnswerWait{5000};

  // Overview thread only; one pass at a time. Asks the three sources at once and writes each
  // source's labels as soon as its answer is in, so a slow source holds none of the others.
  // The pass waits for the answers it asked for at most kAnswerWait: one still out then
  // counts as this pass's failure ("超时") and is taken in by a later pass, which does not
  // ask that source again meanwhile (each request keeps its own time-outs). Until such a
  // late source has answered, no pass waits for it. A source failing
  // OverviewStatus::kFailingPasses passes in a row is marked stale (StaleSources) and its
  // labels still showing their placeholders show "--" (at once for a source whose host
  // setting is unusable); its next usable answer clears the mark before its labels are
  // written. Reports nothing else: the next pass is the retry.
  // Once `stop` is requested the pass ends at once without writing any further label; what is
  // still out is aborted when the object goes.
  void UpdateMarketOverview(std::stop_token stop = {});
  // Another wait than kAnswerWait, for tests. Overview thread (or before the first pass).
  void SetAnswerWait(std::chrono::milliseconds wait) { m_answerWait = wait; }

  // The handling of each step's fetched answer (empty when the fetch failed), as the pass
  // runs it: parses `text` and writes the step's labels. Each returns whether the answer was
  // usable (the step's object or records were found). The limit step resets its counts
  // first; the breadth step leaves its counts and labels as they were when the text is not
  // JSON (a failed fetch included), and otherwise resets and writes them. Once `stop` is
  // requested the parse ends early, no label is written and the answer counts as unusable.
  // An index record whose level or change field is over 64 characters is passed over like
  // one with fewer than six fields. Overview thread only (or a test's single thread); never
  // while a pass runs.
  bool ApplyLimitCounts(QString text, std::stop_token stop = {});
  bool ApplyBreadthCounts(QString text, std::stop_token stop = {});
  bool ApplyIndexQuotes(const QString& text, std::stop_token stop = {});

  // Shows a pass recorded earlier (a replayed journal) in place of one over the network: the
  // nine label texts (StatusLabel order), the four index changes (kIndexStatusLabels order)
  // and the sources whose labels were stale, each change stored before its label is written.
  // The thread that would run passes (one at a time); never while a pass runs.
  void ShowPass(const std::array<QString, kStatusLabelCount>& labels, const std::array<float, 4>& indexChange,
                unsigned staleSources);

  // Any thread. How the sources have fared so far.
  OverviewStatus Status() const;
  // Any thread. The last text each label was given (StatusLabel order); empty for a label not
  // written yet.
  std::array<QString, kStatusLabelCount> LabelTexts() const;

  // Any thread. The sources whose labels show stale texts (SourceBit
  // per failing source), for the label colour rule.
  unsigned StaleSources() const { return m_staleSources.load(); }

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
  // The request of `source` in a pass stamped `stamp`.
  QString Url(OverviewSource source, const QString& stamp) const;
  const QString& HostOf(OverviewSource source) const;
  // Handles an answer that is in: its labels, then its outcome. Overview thread.
  void Take(const FetchSet::Done& answer, std::stop_token stop);
  // Records one source's outcome of this pass (and logs a change): a failing source is
  // marked stale and its placeholders become "--" before the strip can read the count.
  // Overview thread.
  void Record(OverviewSource source, QString problem);
  // Writes "--" into the labels of `source` that still show their placeholders: a label
  // that never had an answer would show its placeholder as if it were data. Overview thread.
  void DashPlaceholders(OverviewSource source);
  // A usable answer of `source` is about to be written: its labels are current again.
  void MarkFresh(OverviewSource source) { m_staleSources.fetch_and(~SourceBit(source)); }
  // Every label write of a pass goes through here. Overview thread.
  void Write(StatusLabel label, const QString& text);

  IDialogPort& m_dialog;
  Clock& m_clock;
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

  std::chrono::milliseconds m_answerWait = kAnswerWait;
  FetchSet m_fetches;           // the requests still out, keyed by OverviewSource (overview thread)
  unsigned m_lateSources = 0;    // SourceBit of each source whose answer missed its pass and is not in yet (overview thread)
  unsigned m_writtenLabels = 0;  // bit per StatusLabel written since the start (overview thread)
  std::atomic<unsigned> m_staleSources{0};  // written by the pass, read by the colour rule

  mutable Mutex m_statusMutex;
  OverviewStatus m_status GUARDED_BY(m_statusMutex);  // written by the pass
  std::array<QString, kStatusLabelCount> m_labelTexts GUARDED_BY(m_statusMutex);  // written by the pass
};
