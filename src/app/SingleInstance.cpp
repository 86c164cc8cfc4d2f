// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>

#include "VennorVersion.h"
#include "platform/Log.h"

namespace {

// The line end is part of both messages: Answer acts once a whole line is in, Ask reads until one
// has come, and each compares it whole, "\n" included.
const QByteArray kRaise = "raise\n";
const QByteArray kRaised = "ok\n";
// A peer that says more than this without a line end, or nothing for this long, is let go.
constexpr qint64 kMaxRequestBytes = 64;
// Counted once from the connection and not restarted by data, so a request still waiting for a
// window is dropped then too; its asker's Ask returns false and Take connects again.
constexpr int kPeerIdleMs = 5000;
// Between two looks at a holder that is still starting.
constexpr unsigned long kRetryMs = 50;

QString LockPath(const QString& folder) { return folder + QStringLiteral("/" VENNOR_APP_ID ".lock"); }

}  // namespace

SingleInstance::SingleInstance(QString folder) : m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() = default;  // the server removes its socket; the lock goes with its descriptor

QString SingleInstance::SocketPath() const { return m_folder + QStringLiteral("/" VENNOR_APP_ID ".socket"); }

SingleInstance::Claim SingleInstance::Take(std::chrono::milliseconds wait) {
  if (m_folder.isEmpty()) {
    LogWarning(lcApp(), QStringLiteral("no runtime folder: other windows of this user are not looked for"));
    return Claim::Unchecked;
  }
  // The file itself means nothing and is left in place; only the flock on its open descriptor
  // marks a holder.
  RegularFile lock = OpenRegularFile(LockPath(m_folder), O_RDWR | O_CREAT, 0600, /*followLinks=*/false);
  if (!lock.Ok()) {
    LogWarning(lcApp(), QStringLiteral("instance lock %1 not opened (%2): other windows of this user are not looked for")
                            .arg(LockPath(m_folder), lock.problem));
    return Claim::Unchecked;
  }
  const QDeadlineTimer deadline(wait);
  while (true) {
    // Tried anew on each round without blocking, so a start that was waiting becomes the holder
    // itself when the old one ends.
    if (::flock(lock.fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      // The descriptor must outlive this call, since closing it drops the lock; on the other
      // returns the local one closes.
      m_lock = std::move(lock.fd);
      if (Listen()) return Claim::Held;
      m_lock = FileDescriptor();  // nobody could ask this window: later starts are not kept waiting on it
      return Claim::Unchecked;
    }
    // Kept at once, before another call can overwrite errno. A lock held elsewhere (EWOULDBLOCK)
    // or an interrupted call goes on to ask and retry.
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      LogWarning(lcApp(), QStringLiteral("instance lock %1 not taken (%2): other windows of this user are not looked for")
                              .arg(LockPath(m_folder), QString::fromLocal8Bit(std::strerror(error))));
      return Claim::Unchecked;
    }
    // Each Ask gets only what is left of the one deadline, so the retries together keep to `wait`.
    if (Ask(std::chrono::milliseconds(deadline.remainingTime()))) return Claim::Raised;
    if (deadline.hasExpired()) break;
    QThread::msleep(kRetryMs);
  }
  LogWarning(lcApp(), QStringLiteral("another window of this user holds %1 but did not answer on %2 within %3 ms")
                          .arg(LockPath(m_folder), SocketPath()).arg(wait.count()));
  return Claim::Unanswered;
}

void SingleInstance::SetOnRaise(std::function<void()> raise) {
  m_raise = std::move(raise);
  if (!m_raise || m_waiting.isEmpty()) return;
  // Queued, so the callback does not run inside SetOnRaise, where the caller may still be setting
  // up its window.
  QMetaObject::invokeMethod(this, [this] {
    // The list is emptied first: if the callback was cleared meanwhile, Answer can put the peers
    // back without touching the list being walked. Peers deleted since are null.
    for (const QPointer<QLocalSocket>& peer : std::exchange(m_waiting, {}))
      if (peer) Answer(peer);
  }, Qt::QueuedConnection);
}

bool SingleInstance::Ask(std::chrono::milliseconds wait) {
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  const QDeadlineTimer deadline(wait);
  // Not there yet, or refused: a holder that is still starting, or one just gone.
  if (!socket.waitForConnected(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)))) return false;
  socket.write(kRaise);
  if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  QByteArray answer;
  // An answer may come in pieces ("o", then "k\n"), so they are gathered until a line end, the
  // size bound or the deadline.
  while (!answer.endsWith('\n') && answer.size() < kMaxRequestBytes && !deadline.hasExpired()) {
    if (!socket.bytesAvailable() && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    answer += socket.read(kMaxRequestBytes);
  }
  if (answer != kRaised) return false;
  LogInfo(lcApp(), QStringLiteral("another window of this user runs; it was asked to come to the front"));
  return true;
}

bool SingleInstance::Listen() {
  const QString path = SocketPath();
  // The lock is ours: whatever socket is there is a killed holder's.
  QLocalServer::removeServer(path);
  m_server = std::make_unique<QLocalServer>();
  // Must precede listen(), which creates the socket with this access.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(path)) {
    LogWarning(lcApp(), QStringLiteral("instance socket %1 not made (%2): later starts open windows of their own")
                            .arg(path, m_server->errorString()));
    m_server.reset();
    return false;
  }
  connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
      // Deleting the peer also cancels its idle timer and nulls its entry in m_waiting.
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] { Answer(peer); });
      QTimer::singleShot(kPeerIdleMs, peer, [peer] { peer->abort(); });
      // Bytes already here may bring no further readyRead.
      Answer(peer);  // what came with the connection
    }
  });
  LogInfo(lcApp(), QStringLiteral("this is the user's window; later starts raise it (%1)").arg(path));
  return true;
}

void SingleInstance::Answer(QLocalSocket* peer) {
  if (!peer->canReadLine()) {
    if (peer->bytesAvailable() > kMaxRequestBytes) peer->abort();
    return;
  }
  if (!m_raise) {
    // The request stays unread in the socket for the later call; readyRead can come again
    // meanwhile, hence the check for duplicates.
    if (!m_waiting.contains(peer)) m_waiting << peer;
    return;
  }
  const QByteArray request = peer->readLine(kMaxRequestBytes + 1);
  if (request != kRaise) {
    peer->abort();
    return;
  }
  // Raised before the reply, because the asking process ends once it reads "ok".
  m_raise();
  peer->write(kRaised);
  peer->disconnectFromServer();  // after what is written has gone
}
