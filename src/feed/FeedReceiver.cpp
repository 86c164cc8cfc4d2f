#include "feed/FeedReceiver.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::string_view kNotDigitDiagnostic = "dddddddddddddddd";
// A notice payload must leave room in the payload buffer for a terminating zero unit (after
// the unit that an odd last byte forms).
constexpr std::size_t kMaxNoticePayload = kPayloadBufferSize - 2;
}  // namespace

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
      m_readBuffer(new std::uint8_t[kReadBufferSize]),
      m_payload(new std::uint8_t[kPayloadBufferSize]()) {}

FeedReceiver::~FeedReceiver() = default;

void FeedReceiver::ShowMessage(const QString& text) {
  if (!m_stopped) m_dialog.MessageBox(text);
}

bool FeedReceiver::Connect() {
  if (m_stopped) return false;
  SocketVersion granted;
  if (m_startup.Startup({2, 2}, &granted) != 0) {
    ShowMessage(QStringLiteral("WSAStartup() called failed!"));
    return false;
  }
  if (granted.major != 2 || granted.minor != 2) {
    m_startup.Cleanup();
    ShowMessage(QStringLiteral("socket 版本不正确"));
    return false;
  }
  // Bytes buffered from an earlier connection belong to that connection.
  m_readBegin = m_readEnd = 0;
  if (!m_socket.Create()) {
    ShowMessage(QStringLiteral("创建SOCKET失败"));
    return false;
  }
  // On failure the socket stays; the next reconnect closes it.
  const bool connected = m_connector ? m_connector(m_socket) : m_socket.Connect(m_serverAddress, kFeedPort);
  m_lastConnectSucceeded = connected;
  m_framesOnConnection = 0;
  if (!connected) {
    ShowMessage(QStringLiteral("连接服务器 失败"));
    return false;
  }
  return true;
}

void FeedReceiver::Stop() {
  {
    std::lock_guard lock(m_stopMutex);
    m_stopped = true;
  }
  m_stopCv.notify_all();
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
  std::lock_guard lock(m_noticeMutex);
  m_noticeLimit = units;
  TrimNoticeText(m_noticeText, m_noticeLimit);
}

QString FeedReceiver::NoticeText() const {
  std::lock_guard lock(m_noticeMutex);
  return m_noticeText;
}

bool FeedReceiver::ReadExact(std::uint8_t* dst, std::size_t length) {
  // Takes whatever the socket has into the read buffer and cuts the bytes asked for from it:
  // the same bytes give the same frames however the network splits them.
  while (length > 0) {
    if (m_readBegin == m_readEnd) {
      const long got = m_socket.Receive(m_readBuffer.get(), kReadBufferSize);
      if (got <= 0) return false;
      m_readBegin = 0;
      m_readEnd = static_cast<std::size_t>(got);
    }
    const std::size_t take = std::min(length, m_readEnd - m_readBegin);
    std::memcpy(dst, m_readBuffer.get() + m_readBegin, take);
    m_readBegin += take;
    dst += take;
    length -= take;
  }
  return true;
}

void FeedReceiver::Reconnect() {
  if (m_lastConnectSucceeded && m_framesOnConnection == 0) {
    m_reconnectPause = std::clamp(m_reconnectPause * 2, m_firstReconnectPause, m_longestReconnectPause);
    std::unique_lock lock(m_stopMutex);
    m_stopCv.wait_for(lock, m_reconnectPause, [this] { return m_stopped.load(); });
  } else {
    m_reconnectPause = std::chrono::milliseconds{0};
  }
  if (m_stopped) {
    m_outcome.action = FrameAction::Stopped;
    return;
  }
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
    case FrameAction::ChecksumDropped: case FrameAction::UnknownKind:
      ++m_framesOnConnection;
      break;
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
  // A slot holds 20 records: a longer frame keeps its first 20.
  const std::int32_t stored = static_cast<std::int32_t>(std::min<std::uint32_t>(count, kSlotRecords));
  {
    std::lock_guard lock(m_slots.mutex);
    ListSlot& slot = m_slots[static_cast<std::size_t>(slotIndex)];
    slot.listId = header.listId;
    slot.count = stored;
    slot.pending = 1;
    std::memcpy(slot.records.data(), payload, static_cast<std::size_t>(stored) * PickRecord::kSize);
  }
  m_outcome.action = FrameAction::ListStored;
  m_outcome.count = stored;
}

void FeedReceiver::HandleNotice(const FrameHeader& header) {
  const std::int64_t signedLength = std::int64_t{header.frameLength} - FrameHeader::kSize;
  const std::size_t length = signedLength > 0 ? static_cast<std::size_t>(signedLength) : 0;
  if (length > kMaxNoticePayload) {
    // Too long to read into the buffer: handled like an oversized list frame.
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

  // The box holds the notice text so far (its first content comes from the window's data
  // exchange): appending the new part shows the same whole text without sending, copying
  // and laying out all of it again for every notice.
  QString appended = std::move(text);
  appended += QStringLiteral("\r\n");
  QString kept;  // the whole text when lines had to be dropped from its start
  {
    std::lock_guard lock(m_noticeMutex);
    m_noticeText += appended;
    if (static_cast<std::size_t>(m_noticeText.size()) > m_noticeLimit) {
      TrimNoticeText(m_noticeText, m_noticeLimit);
      kept = m_noticeText;
    }
  }
  if (kept.isNull()) {
    m_dialog.AppendDlgItemText(kNoticeBoxId, appended);
  } else {
    m_dialog.SetDlgItemText(kNoticeBoxId, kept);
  }
  m_dialog.ScrollToBottom(kNoticeBoxId);
  m_outcome.action = FrameAction::Notice;
  if (m_noticeObserver) m_noticeObserver(appended.chopped(2));
}
