// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-benchlive track: a stock's day (journal::ReadTrack) on a recorded journal, beside
// its floor: the same rows (the day's list frames and session events) read by a bare SQLite
// query that looks for the code in each record and does nothing else. Then the window
// (今日轨迹) opened on the same code, timed from its making to its first paint with the result.
#include <fcntl.h>
#include <sqlite3.h>

#include <QPointer>

#include "dayview/DayWindows.h"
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

// Drops the file's pages (and its companions') from the page cache, as after a restart: only
// this file's, so nothing else on the machine is disturbed.
bool DropFromPageCache(const std::string& path) {
  bool dropped = true;
  for (const std::string& f : {path, path + "-wal", path + "-shm"}) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // no such companion
    dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && dropped;
    ::close(fd);
  }
  return dropped;
}

struct Opened {
  double firstPaintMs = NAN;  // the window made to the end of its first repaint with the result
  double settledMs = NAN;     // to the end of its last repaint within a second after the result
  bool ok = false;
  QString problem;
};

// Opens 今日轨迹 for `code` as the lists' menu does and waits until it has painted the result.
Opened OpenTrackWindow(const QString& path, const QString& day, const QString& code) {
  Opened o;
  const long long t0 = MonotonicNs();
  auto* window = new TrackWindow(JournalDayQueries(path, day).track, nullptr);
  QPointer<TrackWindow> alive(window);
  window->resize(900, 700);
  window->show();
  window->ShowCode(code);
  long long resultAt = 0, lastPaint = 0;
  QEventLoop loop;
  g_app->m_eventHook = [&](QObject* receiver, QEvent::Type type) {
    if (!alive || (type != QEvent::UpdateRequest && type != QEvent::Paint)) return;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (widget == nullptr || widget->window() != window) return;
    if (resultAt == 0) {
      if (window->Busy()) return;
      resultAt = MonotonicNs();
    }
    const long long now = MonotonicNs();
    // The top-level's update request repaints every changed widget in one pass.
    if (std::isnan(o.firstPaintMs) && (type == QEvent::UpdateRequest || widget == window))
      o.firstPaintMs = static_cast<double>(now - t0) / 1e6;
    lastPaint = now;
  };
  QTimer poll;
  poll.setInterval(20);
  const long long deadline = t0 + 60'000'000'000LL;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const long long now = MonotonicNs();
    if (now > deadline || (resultAt != 0 && now - resultAt > 1'000'000'000LL)) loop.quit();
  });
  poll.start();
  loop.exec();
  g_app->m_eventHook = nullptr;
  if (alive) {
    o.ok = !std::isnan(o.firstPaintMs) && !window->StatusIsError() && !window->Busy() && window->Chart() != nullptr;
    o.problem = window->Chart() ? window->StatusText() : window->ChartProblem();
    window->close();
  }
  if (lastPaint != 0) o.settledMs = static_cast<double>(lastPaint - t0) / 1e6;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return o;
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

  // With --cold 1, the first open of all on a file that is not in the page cache (it also
  // loads the chart module).
  double coldMs = NAN;
  if (Arg(a, "--cold", "0") == "1") {
    if (!DropFromPageCache(path)) {
      std::fprintf(stderr, "vennor-benchlive track: the page cache would not let the file go\n");
      return 1;
    }
    const Opened o = OpenTrackWindow(QString::fromStdString(path), day, code);
    if (!o.ok) {
      std::fprintf(stderr, "vennor-benchlive track: the window did not show the day: %s\n", qPrintable(o.problem));
      return 1;
    }
    coldMs = o.firstPaintMs;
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
  // The window: the first open loads the chart module; each open reads the journal again.
  std::vector<double> paintMs, settledMs;
  double firstOpenMs = NAN;
  for (int i = 0; i <= repeats; ++i) {
    const Opened o = OpenTrackWindow(QString::fromStdString(path), day, code);
    if (!o.ok) {
      std::fprintf(stderr, "vennor-benchlive track: the window did not show the day: %s\n", qPrintable(o.problem));
      return 1;
    }
    if (i == 0) firstOpenMs = o.firstPaintMs;
    else {
      paintMs.push_back(o.firstPaintMs);
      settledMs.push_back(o.settledMs);
    }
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
  Emit("track_window_cold_open_ms", coldMs, "ms");
  Emit("track_window_first_open_ms", firstOpenMs, "ms");
  Emit("track_window_paint_ms", Median(paintMs), "ms");
  Emit("track_window_paint_max_ms", Percentile(paintMs, 100), "ms");
  Emit("track_window_settled_ms", Median(settledMs), "ms");
  Emit("track_rows", static_cast<double>(rows), "rows");
  Emit("track_frames_with_code", static_cast<double>(hits), "frames");
  Emit("track_entries", entries, "entries");
  Emit("track_rank_points", static_cast<double>(track.rankPoints.size()), "points");
  Emit("track_gaps", static_cast<double>(track.gaps.size()), "gaps");
  return 0;
}

}  // namespace benchlive
