// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive track: a stock's day (journal::ReadTrack) on a recorded journal, beside
// its floor: the same rows (the day's list frames and session events) read by a bare SQLite
// query that looks for the code in each record and does nothing else.
#include <sqlite3.h>

#include "journal/DayQuery.h"
#include "journal/JournalFile.h"
#include "live/LiveCommon.h"
#include "live/LiveModes.h"

namespace benchlive {

namespace {

// The rows the track needs, read by a plain read-only handle; the records holding `code`.
// -1 when the query failed.
long BareTrackRows(const std::string& path, const QByteArray& day, const QByteArray& code, long* rows) {
  sqlite3* db = nullptr;
  long hits = -1;
  *rows = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT at_ms, kind, list_id, payload FROM frame WHERE day = ?1 AND kind IN (1000, 2001) ORDER BY id",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, day.constData(), static_cast<int>(day.size()), SQLITE_STATIC);
      char want[PickRecord::kCodeBytes] = {};
      std::memcpy(want, code.constData(), std::min<std::size_t>(static_cast<std::size_t>(code.size()), sizeof want));
      hits = 0;
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++*rows;
        if (sqlite3_column_int(st, 1) != kListFrameKind) continue;
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, 3));
        const int n = sqlite3_column_bytes(st, 3) / PickRecord::kSize;
        for (int r = 0; r < n; ++r)
          if (std::memcmp(bytes + r * PickRecord::kSize, want, sizeof want) == 0) {
            ++hits;
            break;
          }
      }
      if (rc != SQLITE_DONE) hits = -1;
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return hits;
}

// The code at the top of the day's first ranking frame: a stock that is there at the start
// and comes and goes through the day.
QString TopCodeOfDay(journal::JournalReader& reader, const QString& day) {
  QString code;
  QString error;
  reader.ReadDay(day, kFirstListId + 4, [&](const journal::StoredFrame& f) {
    if (f.RecordCount() > 0) code = RecordCodeDecoder().Decode(reinterpret_cast<const std::uint8_t*>(f.payload.constData()));
    return code.isEmpty();
  }, &error);
  return code;
}

}  // namespace

int Track(const Args& a) {
  const std::string path = Arg(a, "--journal");
  const int repeats = std::stoi(Arg(a, "--repeats", "5"));
  QString error;
  QString day = QString::fromStdString(Arg(a, "--day"));
  QString code = QString::fromStdString(Arg(a, "--code"));
  {
    auto reader = journal::JournalReader::Open(QString::fromStdString(path), &error);
    if (!reader) {
      std::fprintf(stderr, "vennor-benchlive track: %s\n", qPrintable(error));
      return 1;
    }
    if (day.isEmpty()) {
      const std::vector<QString> days = reader->Days(&error);
      if (days.empty()) {
        std::fprintf(stderr, "vennor-benchlive track: no day in the journal %s\n", qPrintable(error));
        return 1;
      }
      day = days.back();
    }
    if (code.isEmpty()) code = TopCodeOfDay(*reader, day);
  }

  // By turns, after one untimed pair that brings the file into the page cache.
  std::vector<double> floorMs, trackMs;
  long rows = 0, hits = 0;
  journal::DayTrack track;
  for (int i = 0; i <= repeats; ++i) {
    long long t0 = MonotonicNs();
    hits = BareTrackRows(path, day.toUtf8(), code.toLatin1(), &rows);
    long long t1 = MonotonicNs();
    if (hits < 0) {
      std::fprintf(stderr, "vennor-benchlive track: the bare query failed\n");
      return 1;
    }
    if (i > 0) floorMs.push_back(static_cast<double>(t1 - t0) / 1e6);
    t0 = MonotonicNs();
    auto reader = journal::JournalReader::Open(QString::fromStdString(path), &error);
    const bool ok = reader && journal::ReadTrack(*reader, day, code, QString(), &track, &error);
    t1 = MonotonicNs();
    if (!ok) {
      std::fprintf(stderr, "vennor-benchlive track: %s\n", qPrintable(error));
      return 1;
    }
    if (i > 0) trackMs.push_back(static_cast<double>(t1 - t0) / 1e6);
  }
  int entries = 0;
  for (const auto& stay : track.stays) entries += stay.entries;
  std::fprintf(stderr, "track of %s on %s: %d entries, best rank %d, %zu rank points, %zu gaps\n", qPrintable(code),
               qPrintable(day), entries, track.bestRank, track.rankPoints.size(), track.gaps.size());
  std::printf("{\"name\":\"track_subject\",\"value\":\"%s %s\"}\n", qPrintable(code), qPrintable(day));
  Emit("track_floor_ms", Median(floorMs), "ms");
  Emit("track_floor_max_ms", Percentile(floorMs, 100), "ms");
  Emit("track_query_ms", Median(trackMs), "ms");
  Emit("track_query_max_ms", Percentile(trackMs, 100), "ms");
  Emit("track_rows", static_cast<double>(rows), "rows");
  Emit("track_frames_with_code", static_cast<double>(hits), "frames");
  Emit("track_entries", entries, "entries");
  Emit("track_rank_points", static_cast<double>(track.rankPoints.size()), "points");
  Emit("track_gaps", static_cast<double>(track.gaps.size()), "gaps");
  return 0;
}

}  // namespace benchlive
