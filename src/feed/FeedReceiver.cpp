// SPDX-License-Identifier: GPL-3.0-or-later
#include "feed/FeedReceiver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "platform/OutsideText.h"
#include "settings/Settings.h"

namespace {
constexpr std::string_view kNotDigitDiagnostic = "dddddddddddddddd";
// A notice payload must leave room in the payload buffer for a terminating zero unit (after
// the unit that an odd last byte forms).
constexpr std::size_t kMaxNoticePayload = kPayloadBufferSize - 2;
// Kinds of failure an outage logs as they first come; the rest only count.
constexpr qsizetype kOutageReasonsLogged = 4;

QString Seconds(std::int64_t ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s"); }

}  // namespace

FeedLinkOptions FeedLinkOptions::FromSettings(const Settings& settings) {
  FeedLinkOptions o;
  o.connectTimeout = std::chrono::milliseconds(settings.Integer(kFeedConnectTimeoutMs));
  o.keepAliveIdleSeconds = static_cast<int>(settings.Integer(kFeedKeepAliveIdleSeconds));
  o.keepAliveIntervalSeconds = static_cast<int>(settings.Integer(kFeedKeepAliveIntervalSeconds));
  o.keepAliveCount = static_cast<int>(settings.Integer(kFeedKeepAliveCount));
  return o;
}

FeedReceiver::DiagnosticSink FeedReceiver::FileSink(std::FILE* file) {
  return [file](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  };
}

FeedReceiver::FeedReceiver(IDialogPort& dialog, QString serverAddress, ISocketStartup& startup,
                           DiagnosticSink diagnostics)
    : m_dialog(dialog),
      m_serverAddress(serverAddress.toLatin1().toStdString()),
      m_startup(startup),
      m_diagnostics(std::move(diagnostics)),
      m_readBuffer(kReadBufferSize),
      m_payload(new std::uint8_t[kPayloadBufferSize]()) {}

FeedReceiver::~FeedReceiver() = default;

void FeedReceiver::ShowMessage(const QString& text) {
  if (!m_stopped) m_dialog.MessageBox(text);
}

bool FeedReceiver::Connect() {
  if (m_stopped) return false;
  SetState(m_everConnected || m_inOutage ? FeedState::Reconnecting : FeedState::Connecting);
  SocketVersion granted;
  if (m_startup.Startup({2, 2}, &granted) != 0) {
    Fail(QStringLiteral("WSAStartup() called failed!"), QStringLiteral("socket start-up failed"));
    return false;
  }
  if (granted.major != 2 || granted.minor != 2) {
    m_startup.Cleanup();
    Fail(QStringLiteral("socket 版本不正确"), QStringLiteral("socket version %1.%2 granted").arg(granted.major).arg(granted.minor));
    return false;
  }
  // Bytes buffered from an earlier connection belong to that connection.
  m_readBuffer.Clear();
  if (!m_socket.Create()) {
    Fail(QStringLiteral("创建SOCKET失败"), QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  // On failure the socket stays; the next reconnect closes it.
  int error = 0;
  const bool connected = m_connector ? m_connector(m_socket)
                                     : m_socket.Connect(m_serverAddress, kFeedPort, m_options.connectTimeout, &error);
  m_lastConnectSucceeded = connected;
  m_framesOnConnection = 0;
  if (!connected) {
    QString reason;
    if (error == ETIMEDOUT) {
      reason = QStringLiteral("no answer within %1 ms").arg(m_options.connectTimeout.count());
    } else if (error == EINVAL && !m_connector) {
      reason = QStringLiteral("FeedServerAddress \"%1\" is not an IPv4 address").arg(QString::fromLatin1(m_serverAddress));
    } else {
      reason = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("refused");
    }
    Fail(QStringLiteral("连接服务器 失败"), reason);
    return false;
  }
  if (!m_connector) {
    const int probesSeconds = m_options.keepAliveIdleSeconds + m_options.keepAliveIntervalSeconds * m_options.keepAliveCount;
    m_socket.SetKeepAlive(m_options.keepAliveIdleSeconds, m_options.keepAliveIntervalSeconds, m_options.keepAliveCount,
                          static_cast<unsigned>(probesSeconds) * 1000u);
  }
  const std::int64_t now = WallMs();
  m_connectedAtSteadyMs = m_clock->SteadyMs();
  // Within an outage a connect only counts: the outage's end is logged once the connection
  // has lived past youngConnection.
  if (!m_inOutage) LogInfo(lcFeed(), QStringLiteral("connected to %1").arg(Target()));
  const bool failureShown = m_failing;
  m_failing = false;
  m_everConnected = true;
  {
    MutexLock lock(m_statusMutex);
    m_status.state = FeedState::Connected;
    m_status.connectedAtMs = now;
    m_status.nextAttemptAtMs = 0;
    m_status.outageSinceMs = 0;
  }
  if (failureShown && m_events) m_events->OutageEnded();
  return true;
}

QString FeedReceiver::Target() const {
  return QString::fromLatin1(m_serverAddress) + QLatin1Char(':') + QString::number(kFeedPort);
}

void FeedReceiver::Fail(const QString& message, const QString& reason) {
  if (m_stopped) return;  // the teardown aborted it: not a failure to report
  const bool first = !m_failing;
  m_failing = true;
  ++m_failedInOutage;
  NoteOutageEvent(QStringLiteral("connect to %1 failed: %2").arg(Target(), reason), QString(), reason);
  SetState(FeedState::Reconnecting);
  if (!first && !m_everyFailureShown) return;
  if (m_events) m_events->ConnectFailed(message);
  else ShowMessage(message);
}

void FeedReceiver::NoteOutageEvent(const QString& event, const QString& explanation, const QString& reason) {
  const std::int64_t now = m_clock->SteadyMs();
  if (!m_inOutage) {
    m_inOutage = true;
    m_outageSinceMs = WallMs();
    m_outageLoggedAtSteadyMs = now;
    m_reasonsLogged = QStringList{reason};
    LogWarning(lcFeed(), event + QStringLiteral("; outage begins") + explanation);
    return;
  }
  const QString counts = QStringLiteral("%1 failed connects, %2 connections ended within %3")
                             .arg(m_failedInOutage).arg(m_youngInOutage).arg(Seconds(m_options.youngConnection.count()));
  // A kind of failure the outage has not shown yet is worth its line (a few at most).
  if (m_reasonsLogged.size() < kOutageReasonsLogged && !m_reasonsLogged.contains(reason)) {
    m_reasonsLogged.append(reason);
    m_outageLoggedAtSteadyMs = now;
    LogWarning(lcFeed(), event + QStringLiteral("; the outage goes on (%1)").arg(counts));
    return;
  }
  if (now - m_outageLoggedAtSteadyMs < m_options.outageLogInterval.count()) return;
  m_outageLoggedAtSteadyMs = now;
  LogWarning(lcFeed(), QStringLiteral("outage goes on after %1: %2; last: %3")
                      .arg(Seconds(WallMs() - m_outageSinceMs), counts, reason));
}

void FeedReceiver::EndOutage() {
  LogInfo(lcFeed(), QStringLiteral("connected to %1 after an outage of %2 (%3 failed connects, %4 connections ended within %5)")
                      .arg(Target(), Seconds(WallMs() - m_outageSinceMs)).arg(m_failedInOutage).arg(m_youngInOutage)
                      .arg(Seconds(m_options.youngConnection.count())));
  m_inOutage = false;
  m_failedInOutage = 0;
  m_youngInOutage = 0;
  m_retryPause = std::chrono::milliseconds{0};
}

void FeedReceiver::SetState(FeedState state, std::int64_t nextAttemptAtMs) {
  MutexLock lock(m_statusMutex);
  m_status.state = state;
  m_status.nextAttemptAtMs = nextAttemptAtMs;
  if (state == FeedState::Reconnecting) m_status.outageSinceMs = m_inOutage ? m_outageSinceMs : 0;
}

FeedStatus FeedReceiver::Status() const {
  MutexLock lock(m_statusMutex);
  return m_status;
}

bool FeedReceiver::PauseUnlessStopped(std::chrono::milliseconds pause) { return m_clock->Sleep(pause, m_stop.get_token()); }

void FeedReceiver::Stop() {
  m_stopped = true;
  m_stop.request_stop();
  m_socket.Abort();
}

void FeedReceiver::CloseConnection() {
  m_socket.Close();
  m_startup.Cleanup();
}

// Drops whole lines from the start of `text` once it is longer than `limit` units.
static void TrimNoticeText(QString& text, std::size_t limit) {
  if (static_cast<std::size_t>(text.size()) <= limit) return;
  // Trimmed to half the limit, so that a steady stream of notices resets the box once per
  // half a limit of text rather than with every notice.
  const std::size_t target = limit / 2;
  const qsizetype mustDrop = text.size() - static_cast<qsizetype>(target);
  const qsizetype lineEnd = text.indexOf(QStringLiteral("\r\n"), mustDrop > 2 ? mustDrop - 2 : 0);
  if (lineEnd < 0) {
    text.clear();
  } else {
    text.remove(0, lineEnd + 2);
  }
  text.squeeze();
}

void FeedReceiver::SetNoticeTextLimit(std::size_t units) {
  MutexLock lock(m_noticeMutex);
  m_noticeLimit = units;
  TrimNoticeText(m_noticeText, m_noticeLimit);
}

QString FeedReceiver::NoticeText() const {
  MutexLock lock(m_noticeMutex);
  return m_noticeText;
}

bool FeedReceiver::ReadExact(std::uint8_t* dst, std::size_t length) {
  return m_readBuffer.ReadExact(dst, length, [this](std::uint8_t* buffer, std::size_t capacity) {
    const long got = m_socket.Receive(buffer, capacity);
    if (got <= 0) {
      const int error = errno;
      m_lossReason = got == 0 ? QStringLiteral("closed by the server")
                     : error == ETIMEDOUT ? QStringLiteral("no answer to keep-alive (peer gone)")
                                          : QString::fromLocal8Bit(std::strerror(error));
    }
    return got;
  });
}

void FeedReceiver::Reconnect() {
  // After a failed connect the outage's pause; after a lost connection, the same pause when
  // it ended young, else none.
  bool pause = m_inOutage;
  if (m_lastConnectSucceeded) {
    const std::int64_t livedMs = m_clock->SteadySince(m_connectedAtSteadyMs);
    pause = livedMs < m_options.youngConnection.count();
    if (!m_stopped) {
      const QString loss = QStringLiteral("connection to %1 lost after %2 (%3 frames): %4")
                               .arg(Target(), Seconds(livedMs)).arg(m_framesOnConnection).arg(m_lossReason);
      if (pause) {
        ++m_youngInOutage;
        NoteOutageEvent(loss,
                        QStringLiteral(" (connections that end within %1 are retried after a growing pause)")
                            .arg(Seconds(m_options.youngConnection.count())),
                        m_lossReason);
      } else {
        if (m_inOutage) EndOutage();
        LogWarning(lcFeed(), loss);
      }
    }
    SetState(FeedState::Reconnecting);
  }
  if (pause) {
    // Spread a little so that many clients do not retry in step.
    m_retryPause = std::clamp(m_retryPause * 2, m_options.firstRetryPause, m_options.longestRetryPause);
    const double spread = std::uniform_real_distribution<double>(0.8, 1.2)(m_spread);
    const auto wait = std::chrono::milliseconds(static_cast<long long>(static_cast<double>(m_retryPause.count()) * spread));
    SetState(FeedState::Reconnecting, WallMs() + wait.count());
    PauseUnlessStopped(wait);
  } else {
    m_retryPause = std::chrono::milliseconds{0};
  }
  if (m_stopped) {
    m_outcome.action = FrameAction::Stopped;
    return;
  }
  m_lastConnectSucceeded = false;
  m_lossReason = QStringLiteral("connection failed");
  m_startup.Cleanup();
  m_socket.Close();
  m_outcome.connected = Connect();
  m_outcome.action = FrameAction::Reconnected;
}

void FeedReceiver::ReceiveFrame() {
  m_outcome = FrameOutcome{};
  if (m_stopped) {
    m_outcome.action = FrameAction::Stopped;
    return;
  }
  // The payload buffer is not cleared here: only the bytes a frame has read are ever looked
  // at, and the notice decoder supplies the zero high byte of an odd last byte itself.
  std::memset(m_header, 0, sizeof m_header);
  if (!ReadExact(m_header, sizeof m_header)) {
    Reconnect();
    return;
  }
  const FrameHeader header = FrameHeader::Decode(m_header);
  const std::uint32_t count = header.listBytes / PickRecord::kSize;
  const std::uint64_t n = std::uint64_t{count} * PickRecord::kSize;

  if (header.magic != kFrameMagic) {
    m_outcome.action = FrameAction::BadMagic;
    return;
  }
  if (header.kind == kListFrameKind) {
    if (count == 0 || n > kPayloadBufferSize) {
      m_lossReason = QStringLiteral("list frame of %1 bytes (not 1 to 234 records)").arg(header.listBytes);
      Reconnect();
      return;
    }
    HandleList(header, static_cast<std::size_t>(n), count);
  } else if (header.kind == kNoticeFrameKind) {
    HandleNotice(header);
  } else {
    m_outcome.action = FrameAction::UnknownKind;
  }
  switch (m_outcome.action) {
    case FrameAction::ListStored: case FrameAction::ListIgnored: case FrameAction::Notice:
    case FrameAction::ChecksumDropped: case FrameAction::UnknownKind: {
      ++m_framesOnConnection;
      if (m_inOutage && m_clock->SteadySince(m_connectedAtSteadyMs) >= m_options.youngConnection.count()) EndOutage();
      const std::int64_t now = WallMs();
      MutexLock lock(m_statusMutex);
      m_status.lastFrameAtMs = now;
      break;
    }
    default:
      break;
  }
}

void FeedReceiver::HandleList(const FrameHeader& header, std::size_t n, std::uint32_t count) {
  std::uint8_t* payload = m_payload.get();
  if (!ReadExact(payload, n)) {
    m_outcome.action = m_stopped ? FrameAction::Stopped : FrameAction::Abandoned;
    return;
  }
  m_outcome.listId = header.listId;
  if (FrameChecksum(payload, static_cast<long>(n)) != header.checksum) {
    m_outcome.action = FrameAction::ChecksumDropped;
    return;
  }
  if (payload[0] < '0' || payload[0] > '9') m_diagnostics(kNotDigitDiagnostic);

  // In 64 bits: an id near INT_MIN must not overflow on its way to "unknown".
  const std::int64_t slotIndex = std::int64_t{header.listId} - kFirstListId;
  if (slotIndex < 0 || slotIndex >= kListCount) {
    m_outcome.action = FrameAction::ListIgnored;
    return;
  }
  m_outcome.count = StoreList(header.listId, payload, count);
  m_outcome.action = FrameAction::ListStored;
}

std::int32_t FeedReceiver::StoreList(std::int32_t listId, const std::uint8_t* records, std::uint32_t count) {
  const std::int64_t slotIndex = std::int64_t{listId} - kFirstListId;
  if (slotIndex < 0 || slotIndex >= kListCount || count == 0) return 0;
  // A slot holds 20 records: a longer frame keeps its first 20.
  const std::int32_t stored = static_cast<std::int32_t>(std::min<std::uint32_t>(count, kSlotRecords));
  {
    MutexLock lock(m_slots.mutex);
    ListSlot& slot = m_slots.items[static_cast<std::size_t>(slotIndex)];
    slot.listId = listId;
    slot.count = stored;
    slot.pending = 1;
    std::memcpy(slot.records.data(), records, static_cast<std::size_t>(stored) * PickRecord::kSize);
  }
  if (m_recorder) m_recorder->RecordList(WallMs(), listId, records, stored);
  return stored;
}

void FeedReceiver::HandleNotice(const FrameHeader& header) {
  const std::int64_t signedLength = std::int64_t{header.frameLength} - FrameHeader::kSize;
  const std::size_t length = signedLength > 0 ? static_cast<std::size_t>(signedLength) : 0;
  if (length > kMaxNoticePayload) {
    // Too long to read into the buffer: handled like an oversized list frame.
    m_lossReason = QStringLiteral("notice of %1 bytes").arg(length);
    Reconnect();
    return;
  }
  std::uint8_t* payload = m_payload.get();
  if (length > 0 && !ReadExact(payload, length)) {
    m_outcome.action = m_stopped ? FrameAction::Stopped : FrameAction::Abandoned;
    return;
  }
  if (FrameChecksum(payload, static_cast<long>(length)) != header.checksum) {
    m_outcome.action = FrameAction::ChecksumDropped;
    return;
  }

  // UTF-16LE up to the first zero unit; an odd last byte forms a unit whose high byte is 0.
  const std::size_t units = (length + 1) / 2;
  std::size_t textUnits = 0;
  auto unitAt = [&](std::size_t i) {
    const std::uint8_t lo = payload[2 * i];
    const std::uint8_t hi = 2 * i + 1 < length ? payload[2 * i + 1] : 0;
    return static_cast<char16_t>(lo | (hi << 8));
  };
  while (textUnits < units && unitAt(textUnits) != 0) ++textUnits;
  QString text(static_cast<qsizetype>(textUnits), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  for (std::size_t i = 0; i < textUnits; ++i) out[i] = unitAt(i);

  AddNotice(text);
  m_outcome.action = FrameAction::Notice;
}

void FeedReceiver::AddNotice(const QString& text) {
  // The box holds the notice text so far (its first content comes from the window's data
  // exchange): appending the new part shows the same whole text without sending, copying
  // and laying out all of it again for every notice.
  QString appended = CleanOutsideNotice(text);
  appended += QStringLiteral("\r\n");
  QString kept;  // the whole text when lines had to be dropped from its start
  bool trimmed = false;
  {
    MutexLock lock(m_noticeMutex);
    m_noticeText += appended;
    if (static_cast<std::size_t>(m_noticeText.size()) > m_noticeLimit) {
      TrimNoticeText(m_noticeText, m_noticeLimit);
      kept = m_noticeText;
      trimmed = true;
    }
  }
  if (!trimmed) {
    m_dialog.AppendNoticeText(appended);
  } else {
    m_dialog.SetNoticeText(kept);
  }
  m_dialog.ScrollNoticeToBottom();
  if (m_recorder || m_noticeObserver) {
    const QString own = appended.chopped(2);
    if (m_recorder) m_recorder->RecordNotice(WallMs(), own);
    if (m_noticeObserver) m_noticeObserver(own);
  }
}
