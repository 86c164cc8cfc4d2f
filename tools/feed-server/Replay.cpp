// SPDX-License-Identifier: GPL-3.0-or-later
// feed-server --replay: a day of a journal served again at the recorded pace.
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Serve.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "journal/ReplayPace.h"

namespace feedserver {

bool PrepareReplay(Options& o) {
  // Refuse a journal that cannot be replayed before listening, so that callers see why.
  QString error;
  const auto reader = journal::JournalReader::Open(QString::fromLocal8Bit(o.replayPath.c_str()), &error);
  if (!reader) {
    std::fprintf(stderr, "feed-server: %s\n", error.toUtf8().constData());
    return false;
  }
  const std::vector<QString> days = reader->Days(&error);
  if (days.empty()) {
    std::fprintf(stderr, "feed-server: no frames in %s%s%s\n", o.replayPath.c_str(), error.isEmpty() ? "" : ": ",
                 error.toUtf8().constData());
    return false;
  }
  if (o.replayDay.isEmpty()) o.replayDay = days.back();
  if (std::find(days.begin(), days.end(), o.replayDay) == days.end()) {
    std::fprintf(stderr, "feed-server: no frames of %s in %s\n", o.replayDay.toUtf8().constData(), o.replayPath.c_str());
    return false;
  }
  // The whole day once: a row that is not a frame, or one too big to read, refuses the day
  // here rather than ending every client's replay part way.
  if (!reader->ReadDay(o.replayDay, 0, [](const journal::StoredFrame&) { return true; }, &error)) {
    std::fprintf(stderr, "feed-server: cannot replay %s of %s: %s\n", o.replayDay.toUtf8().constData(), o.replayPath.c_str(),
                 error.toUtf8().constData());
    return false;
  }
  std::fprintf(stderr, "feed-server: replaying %s of %s at %g times the recorded pace\n",
               o.replayDay.toUtf8().constData(), o.replayPath.c_str(), o.speed);
  return true;
}

// The day of the journal, frame by frame at the recorded pace, read in pieces by a reader of
// this thread's own; then the connection idles.
void ServeReplay(int fd, const Options& o, std::uint32_t clientSeed, std::uint32_t clientIndex) {
  Sender sender(fd, o, clientSeed);
  QString error;
  const auto reader = journal::JournalReader::Open(QString::fromLocal8Bit(o.replayPath.c_str()), &error);
  std::vector<journal::StoredFrame> piece;
  std::int64_t after = 0;
  long sent = 0;
  journal::ReplayPace pace(o.replayDay, o.speed);
  const auto start = Clock::now();
  do {
    if (!reader || !reader->ReadDayAfter(o.replayDay, after, 256, &piece, &error)) {
      std::fprintf(stderr, "feed-server: client %u: cannot read the journal: %s\n", clientIndex + 1, error.toUtf8().constData());
      return;
    }
    for (const journal::StoredFrame& f : piece) {
      after = f.id;
      const auto due = start + pace.Due(f.atMs);
      for (auto wake = journal::NextReplayWake(Clock::now(), due); wake < due; wake = journal::NextReplayWake(Clock::now(), due)) {
        if (!SleepUntil(wake)) return;
        std::fprintf(stderr, "feed-server: client %u: waiting out a recorded pause, %lld s to go\n", clientIndex + 1,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(due - Clock::now()).count()));
      }
      if (!SleepUntil(due)) return;
      Bytes frame;
      if (f.kind == kListFrameKind)
        frame = EncodeListFrame(f.listId, reinterpret_cast<const std::uint8_t*>(f.payload.constData()), f.RecordCount());
      else if (f.kind == kNoticeFrameKind)
        frame = EncodeNoticeFrame(EncodeNoticePayload(f.NoticeText()));
      else
        continue;
      if (!sender.Send(frame)) return;
      ++sent;
    }
  } while (piece.size() == 256);
  std::fprintf(stderr, "feed-server: client %u: replayed %ld frames of %s\n", clientIndex + 1, sent,
               o.replayDay.toUtf8().constData());
  HoldOpen(fd);
}

}  // namespace feedserver
