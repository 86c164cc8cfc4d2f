// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The feed connection: connects to the feed server, reads its frames one at a time, stores
// list frames in the five slots and appends notices to the notice box.
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string_view>

#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"
#include "feed/FrameRecorder.h"
#include "feed/ReadBuffer.h"
#include "feed/Wire.h"
#include "platform/TcpSocket.h"
#include "settings/Settings.h"
#include "surface/WindowSurface.h"

constexpr std::uint16_t kFeedPort = 12345;
// The notice text kept, in UTF-16 code units: 1 MiB of text. Beyond it whole lines are
// dropped from the start (down to half of it), so a flood of notices cannot grow memory.
constexpr std::size_t kNoticeTextLimit = 512 * 1024;

// What one ReceiveFrame call did.
enum class FrameAction {
  None,            // no call yet
  ListStored,      // a verified list frame went into its slot
  ListIgnored,     // a verified list frame whose listId is outside 1000..1004
  Notice,          // a notice was appended
  ChecksumDropped, // payload read, checksum did not match
  BadMagic,        // 30 bytes discarded
  UnknownKind,     // header discarded, no payload read
  Abandoned,       // the connection failed during a payload
  Reconnected,     // the connection was lost (or a size check failed) and Connect ran again
  Stopped,         // Stop has been called; nothing was done
};

// How the connection behaves on a real network. Plain value; any thread.
struct FeedLinkOptions {
  // A connect that gets no answer gives up after this and counts as failed.
  std::chrono::milliseconds connectTimeout{SettingDefault(kFeedConnectTimeoutMs)};
  // Keep-alive: a peer that vanished is found after idle + interval * count seconds (20 s),
  // while a quiet but live server answers the probes and is never cut.
  int keepAliveIdleSeconds = static_cast<int>(SettingDefault(kFeedKeepAliveIdleSeconds));
  int keepAliveIntervalSeconds = static_cast<int>(SettingDefault(kFeedKeepAliveIntervalSeconds));
  int keepAliveCount = static_cast<int>(SettingDefault(kFeedKeepAliveCount));
  // The attempt after a failed connect, or after a connection that ended younger than
  // `youngConnection`, waits a pause that starts here and doubles up to `longestRetryPause`,
  // each spread by up to a fifth either way. A connection that lives past `youngConnection`
  // resets it: the next loss reconnects at once.
  std::chrono::milliseconds firstRetryPause{1000};
  std::chrono::milliseconds longestRetryPause{8000};
  std::chrono::milliseconds youngConnection{5000};
  // While an outage lasts, the log gets a line with its count of attempts this often.
  std::chrono::milliseconds outageLogInterval{60000};

  // FeedConnectTimeoutMs, FeedKeepAliveIdleSeconds, FeedKeepAliveIntervalSeconds and
  // FeedKeepAliveCount, with the bounds and defaults of kSettingKeys.
  static FeedLinkOptions FromSettings(const Settings& settings);
};

// What the connection is doing, for the status strip. Plain value; any thread.
enum class FeedState {
  NotConnected,  // no connect yet
  Connecting,    // the first connect is under way
  Connected,
  Reconnecting,  // the connection was lost or a connect failed; retrying
};

struct FeedStatus {
  FeedState state = FeedState::NotConnected;
  std::int64_t connectedAtMs = 0;    // wall clock (ms since the epoch) of the current connection
  std::int64_t lastFrameAtMs = 0;    // wall clock of the last whole frame, 0 for none yet
  std::int64_t nextAttemptAtMs = 0;  // Reconnecting: when the next connect starts, 0 for now
  std::int64_t outageSinceMs = 0;    // Reconnecting: when the outage began
};

// What the connection tells its owner as it happens, on the thread that runs Connect. Each
// call must return at once: the receive thread goes on retrying while the trader reads.
class IFeedEvents {
 public:
  virtual ~IFeedEvents() = default;
  // A failed connect to be shown (the first since a connect succeeded, or every one with
  // SetEveryFailureShown): `message` is its message box text.
  virtual void ConnectFailed(const QString& message) = 0;
  // A connect succeeded after a shown failure: the server answers again.
  virtual void OutageEnded() = 0;
};

struct FrameOutcome {
  FrameAction action = FrameAction::None;
  std::int32_t listId = 0;  // list frames
  std::int32_t count = 0;   // list frames: records stored in the slot
  bool connected = false;   // Reconnected: what Connect returned
};

class FeedReceiver {
 public:
  // Receives each diagnostic text (no line end). Called on the receive thread.
  using DiagnosticSink = std::function<void(std::string_view)>;
  // Writes to `file` with fwrite and fflush, no line end added.
  static DiagnosticSink FileSink(std::FILE* file);

  // `serverAddress` is the FeedServerAddress setting, read by the caller. `dialog` and
  // `startup` must outlive the receiver.
  FeedReceiver(IDialogPort& dialog, QString serverAddress, ISocketStartup& startup,
               DiagnosticSink diagnostics = FileSink(stdout));
  ~FeedReceiver();
  FeedReceiver(const FeedReceiver&) = delete;
  FeedReceiver& operator=(const FeedReceiver&) = delete;

  // Opens the connection. True when it is up; false after a failure. The first failure
  // after a connect that succeeded (or the very first connect) is shown: through
  // IFeedEvents when set, else in the dialog port's message box; later failures are only
  // counted (unless SetEveryFailureShown). Nothing is shown once Stop has run. Receive
  // thread (the first connect after Login and every reconnect); or the UI thread before the
  // receive thread exists; never both at once.
  bool Connect();

  // Reads one frame and handles it, drops it, or re-establishes a lost connection. Returns
  // at once after Stop. A reconnect after a failed connect or a young connection first
  // waits its pause (FeedLinkOptions), which Stop ends. Receive thread only.
  void ReceiveFrame();

  // Any thread. Aborts the socket so that a blocked receive or connect returns; afterwards
  // ReceiveFrame returns promptly without reconnecting and no message box is shown.
  void Stop();
  // Any thread.
  bool Stopped() const { return m_stopped.load(); }
  // Any thread. A copy of the connection's state.
  FeedStatus Status() const;

  // Teardown, after the receive thread has ended: closes the socket and releases the socket
  // start-up reference. UI thread.
  void CloseConnection();

  // The five slots and their mutex: the renderer takes the mutex, copies the pending slots
  // and clears their pending marks. Any thread, under Slots().mutex.
  SlotSet& Slots() { return m_slots; }

  // What a verified frame does, for a frame source other than the socket (a replayed
  // journal). StoreList puts the first 20 of `count` records into the slot of `listId` and
  // marks it pending; it returns the records stored, 0 for a list id outside 1000..1004 or no
  // records. AddNotice appends `text` (its own text, no line end) to the notice box, cleaned
  // as CleanOutsideNotice gives it (its line breaks kept, as CR LF). Both hand the frame to
  // the recorder as a received one does. The thread that receives (one at a time).
  std::int32_t StoreList(std::int32_t listId, const std::uint8_t* records, std::uint32_t count);
  void AddNotice(const QString& text);

  // A copy of the notice text kept (what the notice box shows). Any thread.
  QString NoticeText() const;
  // The most notice text kept, in UTF-16 code units (kNoticeTextLimit unless set; 0 keeps
  // none). When a notice takes the text past it, whole lines are dropped from the start
  // until at most half of it is left, and the notice box is set to the kept text as a
  // whole (no append). Any thread; set before the receive thread starts.
  void SetNoticeTextLimit(std::size_t units);

  // What the last ReceiveFrame call did. Receive thread only.
  const FrameOutcome& LastOutcome() const { return m_outcome; }

  // Called on the receive thread with each notice's own text as the box shows it (without the
  // line end that follows it), after the notice box has been updated. Set before the receive
  // thread starts.
  void SetNoticeObserver(std::function<void(const QString&)> observer) { m_noticeObserver = std::move(observer); }
  // Gets every list frame stored in a slot and every notice, on the receive thread (null:
  // none). Must outlive the receive thread. Set before the receive thread starts.
  void SetRecorder(IFrameRecorder* recorder) { m_recorder = recorder; }

  // Replaces the connect to the server address inside Connect (after the socket has been
  // created): `connector` connects the socket (TcpSocket::Adopt with a socketpair end, say)
  // and returns whether it is up. For tests and fuzzing; set before the first Connect.
  using Connector = std::function<bool(TcpSocket&)>;
  void SetConnector(Connector connector) { m_connector = std::move(connector); }
  // Connect time-out, keep-alive, the retry pauses and what counts as a young connection.
  // Set before the first Connect, or on the receive thread between two frames.
  void SetLinkOptions(const FeedLinkOptions& options) { m_options = options; }
  // Where failed connects and an outage's end go; null: the dialog port's message box.
  // Must outlive the receive thread. Set before the first Connect.
  void SetEvents(IFeedEvents* events) { m_events = events; }
  // Every failed connect shows its message, not only the first since a connect succeeded
  // (vennor-cli, whose message boxes are lines on standard error). Set before the first Connect.
  void SetEveryFailureShown(bool on) { m_everyFailureShown = on; }
  // The clock that stamps the status's times and the frames handed to the recorder, measures
  // how long a connection lived and times the retry pauses (SystemClock() unless set); the
  // session gives its own, so that the times its view compares with its clock come from that
  // clock. Must outlive the receiver. Set before the first Connect.
  void SetClock(Clock& clock) { m_clock = &clock; }

 private:
  // Fills `dst` with exactly `length` bytes from the connection; false when a receive fails
  // or returns 0 first.
  bool ReadExact(std::uint8_t* dst, std::size_t length);
  void Reconnect();
  void ShowMessage(const QString& text);
  // A failed connect: counted in the outage (logged when it starts one); shown when it is
  // the first since a connect succeeded.
  void Fail(const QString& message, const QString& reason);
  // A failed connect or a young connection's loss (`event`, for the log, ending in its
  // `reason`): starts the outage with a log line (`explanation` added), or counts in the one
  // under way, with a log line for a reason the outage has not had yet and one each
  // outageLogInterval.
  void NoteOutageEvent(const QString& event, const QString& explanation, const QString& reason);
  // The connection has lived past youngConnection: the outage is over.
  void EndOutage();
  QString Target() const;
  std::int64_t WallMs() const { return m_clock->NowMs(); }
  void SetState(FeedState state, std::int64_t nextAttemptAtMs = 0);
  // Waits `pause` unless Stop comes first; false when stopped.
  bool PauseUnlessStopped(std::chrono::milliseconds pause);
  void HandleList(const FrameHeader& header, std::size_t n, std::uint32_t count);
  void HandleNotice(const FrameHeader& header);

  IDialogPort& m_dialog;
  const std::string m_serverAddress;
  ISocketStartup& m_startup;
  DiagnosticSink m_diagnostics;
  std::function<void(const QString&)> m_noticeObserver;
  IFrameRecorder* m_recorder = nullptr;
  IFeedEvents* m_events = nullptr;
  Connector m_connector;  // empty: connect to m_serverAddress
  Clock* m_clock = &SystemClock();

  TcpSocket m_socket;  // owner: UI thread for the first Connect, then the receive thread
  std::atomic<bool> m_stopped{false};
  std::stop_source m_stop;  // requested with m_stopped: ends a reconnect pause

  // Receive thread only. A server that accepts and then closes (or sends a frame the
  // receiver refuses) gets no message box to pace the retries: a connection that ends young
  // is followed by the same growing pause as a failed connect, so there is no busy loop.
  bool m_lastConnectSucceeded = false;
  int m_framesOnConnection = 0;
  std::int64_t m_connectedAtSteadyMs = 0;  // of the current connection
  QString m_lossReason;  // why the connection is being given up, for the log

  // Receive thread only (set before the first Connect).
  FeedLinkOptions m_options;
  bool m_everyFailureShown = false;
  bool m_everConnected = false;
  // From a failed connect (the one shown) to the next connect that succeeds.
  bool m_failing = false;
  // One outage, for the pause and the log: from the first failed connect or young loss to a
  // connection that lives past youngConnection.
  bool m_inOutage = false;
  std::int64_t m_outageSinceMs = 0;  // wall clock
  std::int64_t m_outageLoggedAtSteadyMs = 0;
  int m_failedInOutage = 0;
  int m_youngInOutage = 0;
  QStringList m_reasonsLogged;  // the kinds of failure the outage's log lines have named
  std::chrono::milliseconds m_retryPause{0};
  std::minstd_rand m_spread{std::random_device{}()};

  mutable Mutex m_statusMutex;
  FeedStatus m_status GUARDED_BY(m_statusMutex);

  SlotSet m_slots;  // its items are guarded by its mutex

  mutable Mutex m_noticeMutex;
  QString m_noticeText GUARDED_BY(m_noticeMutex) = QString::fromUtf16(kInitialNoticeText);
  std::size_t m_noticeLimit GUARDED_BY(m_noticeMutex) = kNoticeTextLimit;

  // Receive thread only. Bytes taken from the socket and not yet cut into frames; thrown
  // away with the connection they came from.
  static constexpr std::size_t kReadBufferSize = 64 * 1024;
  ReadBuffer m_readBuffer;
  std::uint8_t m_header[FrameHeader::kSize] = {};
  std::unique_ptr<std::uint8_t[]> m_payload;  // kPayloadBufferSize bytes
  FrameOutcome m_outcome;
};
