// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-journalgen: a journal of recorded trading days, as the window would have written
// it against the feed stand-in at its default rates (a round of the five lists every second,
// a notice every 3 s, an overview pass every 6 s), made in minutes rather than days: the
// stand-in's own frame source on a clock of its own, written through the journal's own writer.
// Each half of a day is one run of the window (Login, connected, the window closed), so the
// lunch break is a gap.
//
//   vennor-journalgen --out FILE [--days N] [--hours H] [--first-day YYYY-MM-DD] [--seed S]
//
// Each day is a Beijing trading day from 09:30, its hours split by the lunch break at 11:30
// (the afternoon from 13:00); days are the weekdays from --first-day on (default 2026-11-02).
// FILE must not exist. Prints one JSON line: the days, frames and bytes written.
//
// Threads: main() is the only caller; the journal's writer runs on its own thread.
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>
#include <thread>

#include "FrameSource.h"
#include "feed/Wire.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"

namespace {

using feedserver::Clock;

struct Args {
  QString out;
  int days = 10;
  double hours = 4;
  QDate firstDay{2026, 11, 2};
  std::uint32_t seed = 1;
};

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const QString value = QString::fromLocal8Bit(argv[i + 1]);
    bool ok = true;
    if (key == "--out") a->out = value;
    else if (key == "--days") a->days = value.toInt(&ok);
    else if (key == "--hours") a->hours = value.toDouble(&ok);
    else if (key == "--first-day") {
      a->firstDay = QDate::fromString(value, Qt::ISODate);
      ok = a->firstDay.isValid();
    }
    else if (key == "--seed") a->seed = value.toUInt(&ok);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "vennor-journalgen: bad option %s %s\n", argv[i], argv[i + 1]);
      return false;
    }
  }
  if ((argc - 1) % 2 != 0 || a->out.isEmpty() || a->days < 1 || a->days > 3650 || !(a->hours > 0 && a->hours <= 4)) {
    std::fprintf(stderr, "usage: vennor-journalgen --out FILE [--days 1..3650] [--hours 0..4] [--first-day YYYY-MM-DD] [--seed S]\n");
    return false;
  }
  return true;
}

// The epoch ms of a Beijing wall time on `day`.
std::int64_t BeijingMs(const QDate& day, int hour, int minute) {
  return QDateTime(day, QTime(hour, minute), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
}

// The notice's own text: the frame's UTF-16LE payload without its zero unit.
QString NoticeText(const feedserver::Bytes& frame) {
  const auto* units = frame.data() + FrameHeader::kSize;
  const qsizetype count = static_cast<qsizetype>(frame.size() - FrameHeader::kSize) / 2 - 1;
  QString text(count, Qt::Uninitialized);
  std::memcpy(text.data(), units, static_cast<std::size_t>(count) * 2);
  return text;
}

// The status bar after a pass: the four indices drifting, the counts moving with them.
class Overview {
 public:
  explicit Overview(std::uint32_t seed) : m_rng(seed) {}
  journal::PassEntry Next(std::int64_t atMs) {
    journal::PassEntry p;
    p.atMs = atMs;
    std::normal_distribution<float> step(0.0f, 0.03f);
    static const double kBase[4] = {3245.12, 10234.56, 6543.21, 2145.67};
    for (int i = 0; i < 4; ++i) {
      m_change[i] = std::clamp(m_change[i] + step(m_rng), -9.0f, 9.0f);
      p.indexChange[static_cast<std::size_t>(i)] = m_change[i];
      p.labels[static_cast<std::size_t>(i)] =
          QStringLiteral("%1|%2%").arg(kBase[i] * (1 + m_change[i] / 100), 0, 'f', 2).arg(m_change[i], 0, 'f', 2);
    }
    const int advance = std::clamp(2500 + static_cast<int>(m_change[0] * 400) + static_cast<int>(m_rng() % 40), 0, 5000);
    const int unchanged = 150 + static_cast<int>(m_rng() % 30);
    p.labels[4] = QString::number(advance);
    p.labels[5] = QString::number(5200 - advance - unchanged);
    p.labels[6] = QString::number(unchanged);
    p.labels[7] = QString::number(40 + m_rng() % 30);
    p.labels[8] = QString::number(5 + m_rng() % 10);
    return p;
  }

 private:
  std::mt19937 m_rng;
  float m_change[4] = {};
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Args a;
  if (!Parse(argc, argv, &a)) return 2;
  if (QFileInfo::exists(a.out)) {
    std::fprintf(stderr, "vennor-journalgen: %s exists; it is never written over\n", qPrintable(a.out));
    return 2;
  }

  // The generator's clock: the stand-in's market steps by it, and the journal's "today"
  // (which decides what old days it would remove) follows the frames.
  class FrameClock : public ::Clock {
   public:
    std::int64_t NowMs() override { return nowMs.load(); }
    std::int64_t SteadyMs() override { return SystemClock().SteadyMs(); }
    bool Sleep(std::chrono::milliseconds pause, std::stop_token stop) override { return SystemClock().Sleep(pause, stop); }
    bool WaitFor(std::condition_variable_any& cv, MutexLock& lock, std::chrono::milliseconds limit, std::stop_token stop,
                 const std::function<bool()>& done) override {
      return SystemClock().WaitFor(cv, lock, limit, std::move(stop), done);
    }
    std::atomic<std::int64_t> nowMs{0};
  } frameClock;
  std::atomic<std::int64_t>& nowMs = frameClock.nowMs;
  feedserver::Clock::time_point clock{};
  feedserver::Options feed;  // the stand-in's defaults
  feed.seed = a.seed;
  feedserver::FrameSource source(feed, [&clock] { return clock; });

  JournalOptions options;
  options.path = a.out;
  options.keepDays = 3650;
  options.maxBytes = std::int64_t{1} << 40;
  options.queueLimit = std::size_t{1} << 20;
  options.flushEvery = std::chrono::milliseconds(5);
  options.idleLook = std::chrono::milliseconds(5);
  options.clock = &frameClock;
  Journal journal(options);
  journal.Start();
  const auto waitFor = [&](auto done) {
    for (int idle = 0; !done() && idle < 1000; ++idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  if (!waitFor([&] { return journal.Status().state == JournalState::Writing; })) {
    std::fprintf(stderr, "vennor-journalgen: the journal did not start writing: %s\n", qPrintable(journal.Status().problem));
    return 1;
  }

  const int lists[] = {kFirstListId + 4, kFirstListId, kFirstListId + 1, kFirstListId + 2, kFirstListId + 3};
  const std::int64_t dayMs = static_cast<std::int64_t>(a.hours * 3600 * 1000);
  const std::int64_t morningMs = std::min<std::int64_t>(dayMs, 2 * 3600 * 1000);
  std::uint64_t offered = 0;
  Overview overview(a.seed);
  const auto event = [&](std::int64_t at, journal::SessionEvent what, const QString& detail = {}) {
    journal.RecordEvent({at, what, detail});
    ++offered;
  };
  QDate day = a.firstDay;
  for (int d = 0; d < a.days; day = day.addDays(1)) {
    if (day.dayOfWeek() > 5) continue;
    ++d;
    // The morning from 09:30, the rest of the day from 13:00.
    const std::pair<std::int64_t, std::int64_t> spans[] = {{BeijingMs(day, 9, 30), morningMs},
                                                           {BeijingMs(day, 13, 0), dayMs - morningMs}};
    for (const auto& [from, length] : spans) {
      if (length <= 0) continue;
      event(from, journal::SessionEvent::Login, QStringLiteral("127.0.0.1:12345"));
      event(from, journal::SessionEvent::Connected);
      for (std::int64_t t = 0; t < length; t += 1000) {
        const std::int64_t at = from + t;
        clock += std::chrono::milliseconds(1000);
        nowMs = at;
        for (const int listId : lists) {
          const feedserver::Bytes frame = source.ListFrame(listId, false);
          const int count = static_cast<int>((frame.size() - FrameHeader::kSize) / PickRecord::kSize);
          journal.RecordList(at, listId, frame.data() + FrameHeader::kSize, std::min(count, kSlotRecords));
          ++offered;
        }
        if (t % feed.noticeIntervalMs == 0) {
          journal.RecordNotice(at, NoticeText(source.NoticeFrame(false)));
          ++offered;
        }
        if (t % 6000 == 0) {
          journal.RecordPass(overview.Next(at));
          ++offered;
        }
        // A simulated hour at a time in the queue, so that memory stays bounded.
        if (t % (3600 * 1000) == 0 &&
            !waitFor([&] { const JournalStatus s = journal.Status(); return s.written + s.dropped >= offered; })) {
          std::fprintf(stderr, "vennor-journalgen: the writer does not keep up: %s\n", qPrintable(journal.Status().problem));
          return 1;
        }
      }
      event(from + length, journal::SessionEvent::WindowClosed);
    }
  }
  waitFor([&] { const JournalStatus s = journal.Status(); return s.written + s.dropped >= offered; });
  journal.Stop();
  const JournalStatus s = journal.Status();
  if (s.dropped > 0 || s.state != JournalState::Writing) {
    std::fprintf(stderr, "vennor-journalgen: %llu of %llu frames were not written (%s)\n",
                 static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(offered),
                 qPrintable(s.problem));
    return 1;
  }
  std::printf("{\"days\":%d,\"hours\":%g,\"frames\":%llu,\"bytes\":%lld,\"first_day\":\"%s\",\"last_day\":\"%s\"}\n",
              a.days, a.hours, static_cast<unsigned long long>(s.written), static_cast<long long>(QFileInfo(a.out).size()),
              qPrintable(a.firstDay.toString(Qt::ISODate)), qPrintable(day.addDays(-1).toString(Qt::ISODate)));
  return 0;
}
