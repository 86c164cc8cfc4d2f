// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day's journal: every list frame that changes its list, every notice, and the session's
// own entries (its events, each overview pass that changed the status bar, each alert),
// written to the journal file (JournalFile.h) by a thread of its own. The receive path only puts
// entries on a bounded queue and never waits for the disk; when the queue is full, entries
// are dropped, counted and logged. The receive path never wakes the writer: it looks at the
// queue every `idleLook` (every `flushEvery` while a flood keeps it full) and writes what it
// finds in one transaction, so a crash or kill loses at most the last second.
//
// One window writes at a time: the writer holds an advisory lock next to the file; a second
// window runs on without writing and takes over when the first has gone.
//
// Only the user reads it: the file, its -wal, -shm and -journal companions and the lock are
// mode 0600 whatever the umask, ones that were looser before included.
//
// Faults: a full disk or a folder that cannot be written stops the journal (the window goes
// on). A file that is not a database, another program's database or one whose schema is not
// exactly the journal's is moved aside (renamed, never deleted) and a new one started; a
// journal that is busy or locked is left as it is and tried again every lockRetry; one that
// cannot be written (read-only, I/O error) or is not a regular file is left as it is and
// nothing is written. Every fault that stopped it is tried again every retryEvery: once a write
// works, it records again. While it is stopped, entries are dropped and counted, and the count
// of those lost since the fault is logged in one line when it records again. A journal of a
// newer schema is left untouched and nothing is written; one of the schema that filed by the
// machine's local day is taken up (JournalFile.h).
//
// Bounds: the files on disk stay under maxBytes, and one day's frames under half of it
// (DayMaxBytes), counted by the pages they take in the file; in memory, the queue and the writer's page cache of 512 KiB. A frame that
// repeats its list's last one is never written, nor a pass that repeats the last pass
// (labels, changes and stale bits); after a Login, Connected, OutageEnd
// or Replay event the next frame of each list and the next pass are written whatever they
// hold, so that a reader sees what the lists held from there on; past a bound,
// recording pauses (JournalState::Paused, one log line) until a new day has made room. Days
// beyond keepDays (today counts as one) are removed at the first write of each day, a little
// at a time between writes, so that Stop never waits for a long removal. Every day is a
// Beijing date; today is the one the clock's wall time falls in.
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <QByteArray>

#include "feed/FrameRecorder.h"
#include "journal/DayEntries.h"
#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"
#include "settings/Settings.h"

// Plain value; any thread.
struct JournalOptions {
  QString path;             // the file (DefaultJournalPath() unless set)
  int keepDays = static_cast<int>(SettingDefault(kJournalDays));  // days kept, today included; older ones are removed each new day
  std::int64_t maxBytes = SettingDefault(kJournalMaxMiB) << 20;    // the journal's files on disk, at most
  std::size_t queueLimit = 8192;
  std::chrono::milliseconds flushEvery{200};  // the queue was not empty after a write: next look
  std::chrono::milliseconds idleLook{800};    // it was empty: the next look
  std::chrono::milliseconds lockRetry{5000};  // another window writes: try again this often
  std::chrono::milliseconds retryEvery{SettingDefault(kJournalRetrySeconds) * 1000};  // stopped by a fault: try again this often
  // False: no day is ever removed (a replay's marker must not take away the day it plays).
  bool removeOldDays = true;
  // Says which day is today, times the writer's looks and retries and the budget of its
  // statements; must outlive the journal. Used on the writer thread.
  Clock* clock = &SystemClock();

  // One day's frames on disk (the pages they take in the file), at most: half of maxBytes.
  std::int64_t DayMaxBytes() const { return maxBytes / 2; }

  // Journal (0 turns it off, so no options), JournalDays, JournalMaxMiB and
  // JournalRetrySeconds, with the bounds
  // and defaults of kSettingKeys.
  static bool FromSettings(const Settings& settings, JournalOptions* options);
};

enum class JournalState {
  Starting,     // the writer opens the file
  Writing,
  OtherWriter,  // another window writes the journal; this one waits for its turn
  Newer,        // the file has a newer schema: left alone, nothing written
  Stopped,      // a fault stopped it (problem says which); tried again every retryEvery (a busy file every lockRetry)
  Paused,       // a bound on disk use was reached (problem: "日志已达上限"); a new day resumes
};

// Plain value; any thread.
struct JournalStatus {
  JournalState state = JournalState::Starting;
  // Stopped or Paused: what the trader reads ("磁盘已满", "文件夹不可写", "只读", "文件被占用",
  // "不是普通文件", "无法写入"; Paused: "日志已达上限")
  QString problem;
  std::uint64_t written = 0;  // rows in the file from this run (frames and the session's entries)
  std::uint64_t dropped = 0;  // rows lost to a full queue, a fault, or while stopped
};

class Journal : public IFrameRecorder {
 public:
  // UI thread (any one thread). Nothing happens until Start.
  explicit Journal(JournalOptions options);
  // Stops the writer (Stop). Owner's thread.
  ~Journal() override;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Starts the writer thread. Owner's thread; once.
  void Start();
  // Writes what is queued and ends the writer thread. Idempotent. Owner's thread; call it
  // after the receive thread has ended.
  void Stop();

  // Any thread.
  JournalStatus Status() const;
  const JournalOptions& Options() const { return m_options; }

  // Receive thread (any thread). Queue the entry; never blocks on the disk.
  void RecordList(std::int64_t atMs, std::int32_t listId, const std::uint8_t* records, int count) override;
  void RecordNotice(std::int64_t atMs, const QString& text) override;
  // Any thread. Queue the session's own entries under the same rules; never block on the disk.
  void RecordEvent(const journal::EventEntry& entry);
  void RecordPass(const journal::PassEntry& entry);
  void RecordAlert(const journal::AlertEntry& entry);

 private:
  struct Entry {
    std::int64_t atMs = 0;
    std::int32_t kind = 0;
    std::int32_t listId = 0;
    QByteArray payload;
  };
  // What becomes of an entry offered now. Changed under m_mutex.
  enum class Intake : std::uint8_t {
    Off,    // thrown away: not started, closed, another writer, a newer schema
    Queue,  // queued for the writer
    Count,  // stopped by a fault: dropped and counted
  };
  bool Take();  // true when the entry is to be made and offered; counts a drop when stopped
  void Offer(Entry&& entry);
  void SetIntake(Intake intake);
  void WriterThread(std::stop_token stop);

  const JournalOptions m_options;
  std::atomic<Intake> m_intake{Intake::Off};

  mutable Mutex m_mutex;
  std::vector<Entry> m_queue GUARDED_BY(m_mutex);
  JournalStatus m_status GUARDED_BY(m_mutex);

  std::jthread m_writer;
};
