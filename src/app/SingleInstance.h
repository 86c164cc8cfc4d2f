// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One live window per user. The window that starts first holds an advisory lock on a file in
// the user's runtime folder for as long as it runs, and listens on a local socket beside it; a
// later start finds the lock held, asks the holder over the socket to bring its window to the
// front, and ends. The kernel drops the lock with its holder, so the socket a killed window
// left behind never blocks a start: the next holder removes it and listens anew. Two starts
// at the same moment meet at the lock: one holds it, the other waits for its socket and asks.
// A replay window takes no part.
//
// Thread contract: UI thread only (the thread that made the QApplication). The raise callback
// runs on that thread, from its event loop.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/RegularFile.h"
#include "platform/XdgDirs.h"

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
 public:
  enum class Claim {
    Held,        // this process is the user's window and listens from now on
    Raised,      // another window runs; it was asked to come to the front
    Unanswered,  // another window holds the lock but did not answer within the wait
    Unchecked,   // the folder, the lock or the socket could not be had: the start goes on (logged)
  };

  // `folder`: where the lock and the socket live (an empty one: Unchecked).
  explicit SingleInstance(QString folder = XdgRuntimeDir());
  ~SingleInstance() override;

  // Takes the lock, or asks its holder to raise its window. Waits at most `wait` for a holder
  // that is still starting (its socket not there yet, or its event loop not running yet).
  Claim Take(std::chrono::milliseconds wait = std::chrono::seconds(30));
  // What brings the window to the front when another start asks. While there is none (the
  // window not open yet), a request waits, unanswered, and is answered from the event loop
  // once there is.
  void SetOnRaise(std::function<void()> raise);
  // The socket's path in the folder (the lock is beside it, with ".lock" in place of ".socket").
  QString SocketPath() const;

 private:
  bool Ask(std::chrono::milliseconds wait);
  bool Listen();
  void Answer(QLocalSocket* peer);

  QString m_folder;
  FileDescriptor m_lock;
  std::unique_ptr<QLocalServer> m_server;
  std::function<void()> m_raise;
  QList<QPointer<QLocalSocket>> m_waiting;  // requests that came while there was no window
};
