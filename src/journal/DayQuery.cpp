// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal/DayQuery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "feed/RecordCode.h"
#include "feed/Wire.h"
#include "lists/ListTitles.h"
#include "platform/Log.h"

namespace journal {

namespace {

constexpr int kPiece = 1024;  // rows per read

// Fails a query with the window's text for `fault`; the detail goes to the log.
bool Failed(ReadFault fault, const QString& detail, QString* error) {
  if (fault != ReadFault::Cancelled) LogWarning(lcJournal(), QStringLiteral("a query of the journal failed: %1").arg(detail));
  if (error) *error = ReadFaultText(fault == ReadFault::None ? ReadFault::Unreadable : fault);
  return false;
}

// Reads the rows of `day` (of `kind` only, when non-zero) in pieces and hands each on; false
// with `error` set when a read failed, a row was damaged (`each` returned false) or `stop`
// was requested.
template <class Each>
bool EachRow(JournalReader& reader, const QString& day, std::int32_t kind, std::stop_token stop, QString* error, Each&& each) {
  if (!IsDay(day)) {
    if (error) *error = QStringLiteral("日期无效");
    return false;
  }
  std::vector<StoredFrame> piece;
  std::int64_t after = 0;
  do {
    QString why;
    ReadFault fault = ReadFault::None;
    if (stop.stop_requested()) return Failed(ReadFault::Cancelled, QString(), error);
    if (!reader.ReadEntriesAfter(day, after, kPiece, kind, &piece, &why, &fault, stop)) return Failed(fault, why, error);
    for (const StoredFrame& row : piece) {
      after = row.id;
      if (!each(row)) return Failed(ReadFault::Damaged, QStringLiteral("row %1 of kind %2 holds no entry this program writes").arg(row.id).arg(row.kind), error);
    }
  } while (piece.size() == static_cast<std::size_t>(kPiece));
  return true;
}

// The runs of a day (Login to WindowClosed, or to the run's last entry) and the feed's
// outages within them, worked out entry by entry in receive order; calls the owner back
// where counting must stop (the window closed, the feed went down).
class Spans {
 public:
  // Where an entry other than an event is met: opens a run when none is open (a first entry
  // of the day, or one after a close without a Login).
  void Entry(std::int64_t atMs) {
    if (!m_runOpen) OpenRun(atMs);
    m_lastMs = atMs;
  }
  // An event; true when counting stops at it (`stopAt` says where).
  bool Event(const EventEntry& e, std::int64_t* stopAt) {
    switch (e.event) {
      case SessionEvent::Replay:
        return false;  // not a part of any run
      case SessionEvent::Login: {
        const bool stops = m_runOpen;
        if (m_runOpen) *stopAt = EndRun(m_lastMs);
        OpenRun(e.atMs);
        m_lastMs = e.atMs;
        return stops;
      }
      case SessionEvent::WindowClosed:
        if (!m_runOpen) return false;
        *stopAt = EndRun(e.atMs);
        return true;
      case SessionEvent::OutageStart:
        Entry(e.atMs);
        if (m_down) return false;
        m_down = true;
        m_downSince = e.atMs;
        *stopAt = e.atMs;
        return true;
      case SessionEvent::OutageEnd:
      case SessionEvent::Connected:
        Entry(e.atMs);
        FeedBack(e.atMs);
        return false;
    }
    return false;
  }
  // A list frame says the feed is up.
  void FeedBack(std::int64_t atMs) {
    if (!m_down) return;
    m_down = false;
    AddGap(m_downSince, atMs, Gap::Why::FeedDown);
  }
  // The day's rows are over: where counting stops, or nothing when no run is open.
  bool End(std::int64_t* stopAt) {
    if (!m_runOpen) return false;
    *stopAt = EndRun(m_lastMs);
    return true;
  }
  std::vector<Gap>& Gaps() { return m_gaps; }

 private:
  void OpenRun(std::int64_t atMs) {
    if (m_endedAt) AddGap(*m_endedAt, atMs, Gap::Why::WindowClosed);
    m_endedAt.reset();
    m_runOpen = true;
    m_down = false;
  }
  std::int64_t EndRun(std::int64_t atMs) {
    if (m_down) AddGap(m_downSince, atMs, Gap::Why::FeedDown);
    m_down = false;
    m_runOpen = false;
    m_endedAt = atMs;
    return atMs;
  }
  void AddGap(std::int64_t from, std::int64_t to, Gap::Why why) { m_gaps.push_back(Gap{from, std::max(from, to), why}); }

  bool m_runOpen = false;
  bool m_down = false;
  std::int64_t m_downSince = 0;
  std::int64_t m_lastMs = 0;
  std::optional<std::int64_t> m_endedAt;  // the last run's end, until the next one opens
  std::vector<Gap> m_gaps;
};

constexpr int kRankingIndex = static_cast<int>(FeedList::Ranking);

}  // namespace

bool IsTrackCode(const QString& code) {
  if (code.isEmpty() || code.size() > 6) return false;
  for (QChar c : code) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))) return false;
  }
  return true;
}

bool ReadTrack(JournalReader& reader, const QString& day, const QString& code, const QString& name, DayTrack* out,
               QString* error, std::stop_token stop) {
  if (!IsTrackCode(code)) {
    if (error) *error = QStringLiteral("代码只能是 1 到 6 位字母或数字");
    return false;
  }
  DayTrack t;
  t.day = day;
  t.code = code;
  t.name = name;
  for (int i = 0; i < kFeedListCount; ++i) {
    t.stays[static_cast<std::size_t>(i)].listId = kFirstListId + i;
    t.stays[static_cast<std::size_t>(i)].listTitle = ListTitle(kFeedLists[i]);
  }
  std::array<bool, kFeedListCount> in{};
  std::array<std::int64_t, kFeedListCount> since{};
  int rankNow = 0;
  double priceNow = 0;
  Spans spans;
  RecordCodeDecoder codes;
  QString decoded;

  // The code is taken out of every list at `atMs`, its time there counted up to it.
  auto stopCounting = [&](std::int64_t atMs) {
    for (int i = 0; i < kFeedListCount; ++i) {
      if (!in[static_cast<std::size_t>(i)]) continue;
      t.stays[static_cast<std::size_t>(i)].msInList += std::max<std::int64_t>(0, atMs - since[static_cast<std::size_t>(i)]);
      in[static_cast<std::size_t>(i)] = false;
    }
    rankNow = 0;
    priceNow = 0;
  };

  const bool read = EachRow(reader, day, 0, stop, error, [&](const StoredFrame& row) {
    if (row.kind == kEventKind) {
      EventEntry e;
      if (!DecodeEvent(row, &e)) return false;
      std::int64_t at = 0;
      if (spans.Event(e, &at)) stopCounting(at);
      return true;
    }
    spans.Entry(row.atMs);
    if (row.kind != kListFrameKind) return true;
    spans.FeedBack(row.atMs);
    const int list = row.listId - kFirstListId;
    const auto li = static_cast<std::size_t>(list);
    int rank = 0;
    const auto* records = reinterpret_cast<const std::uint8_t*>(row.payload.constData());
    for (int r = 0; r < row.RecordCount() && r < kSlotRecords; ++r) {
      codes.Decode(records + r * PickRecord::kSize, decoded);
      if (decoded == code) {  // listed twice: its first place counts
        rank = r + 1;
        break;
      }
    }
    DayTrack::Stay& stay = t.stays[li];
    if (rank > 0 && !in[li]) {
      in[li] = true;
      since[li] = row.atMs;
      ++stay.entries;
      if (stay.firstEnterMs == 0) stay.firstEnterMs = row.atMs;
      t.events.push_back(TrackEvent{row.atMs, true, row.listId, stay.listTitle, rank});
    } else if (rank == 0 && in[li]) {
      in[li] = false;
      stay.msInList += std::max<std::int64_t>(0, row.atMs - since[li]);
      t.events.push_back(TrackEvent{row.atMs, false, row.listId, stay.listTitle, 0});
    }
    if (list == kRankingIndex) {
      double price = 0;
      if (rank > 0) {
        const float p = PickRecord::Decode(records + (rank - 1) * PickRecord::kSize).price;
        price = std::isfinite(p) ? static_cast<double>(p) : 0.0;
        if (t.bestRank == 0 || rank < t.bestRank) t.bestRank = rank;
      }
      t.latestRank = rank;
      if (rank != rankNow || price != priceNow) t.rankPoints.push_back(TrackPoint{row.atMs, rank, price});
      rankNow = rank;
      priceNow = price;
    }
    return true;
  });
  if (!read) return false;
  std::int64_t at = 0;
  if (spans.End(&at)) stopCounting(at);
  t.gaps = std::move(spans.Gaps());
  *out = std::move(t);
  return true;
}

bool ReadMarketDay(JournalReader& reader, const QString& day, MarketDay* out, QString* error, std::stop_token stop) {
  // The passes and the events, each read by its own index, then put in receive order.
  std::vector<StoredFrame> rows;
  auto keep = [&rows](const StoredFrame& row) {
    rows.push_back(row);
    return true;
  };
  if (!EachRow(reader, day, kPassKind, stop, error, keep) || !EachRow(reader, day, kEventKind, stop, error, keep)) return false;
  std::sort(rows.begin(), rows.end(), [](const StoredFrame& a, const StoredFrame& b) { return a.id < b.id; });
  MarketDay m;
  m.day = day;
  Spans spans;
  for (const StoredFrame& row : rows) {
    std::int64_t at = 0;
    if (row.kind == kEventKind) {
      EventEntry e;
      if (!DecodeEvent(row, &e)) return Failed(ReadFault::Damaged, QStringLiteral("row %1 holds no event").arg(row.id), error);
      spans.Event(e, &at);
      continue;
    }
    PassEntry p;
    if (!DecodePass(row, &p)) return Failed(ReadFault::Damaged, QStringLiteral("row %1 holds no pass").arg(row.id), error);
    spans.Entry(row.atMs);
    m.passes.push_back(std::move(p));
  }
  std::int64_t at = 0;
  spans.End(&at);
  m.gaps = std::move(spans.Gaps());
  *out = std::move(m);
  return true;
}

bool ReadAlerts(JournalReader& reader, const QString& day, std::vector<AlertEntry>* out, QString* error, std::stop_token stop) {
  std::vector<AlertEntry> alerts;
  if (!EachRow(reader, day, kAlertKind, stop, error, [&alerts](const StoredFrame& row) {
        AlertEntry a;
        if (!DecodeAlert(row, &a)) return false;
        alerts.push_back(std::move(a));
        return true;
      }))
    return false;
  std::reverse(alerts.begin(), alerts.end());
  *out = std::move(alerts);
  return true;
}

bool ReadEvents(JournalReader& reader, const QString& day, std::vector<EventEntry>* out, QString* error, std::stop_token stop) {
  std::vector<EventEntry> events;
  if (!EachRow(reader, day, kEventKind, stop, error, [&events](const StoredFrame& row) {
        EventEntry e;
        if (!DecodeEvent(row, &e)) return false;
        events.push_back(std::move(e));
        return true;
      }))
    return false;
  *out = std::move(events);
  return true;
}

}  // namespace journal
