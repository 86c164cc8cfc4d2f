// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A cpp-httplib server on a loopback address for the tests that speak HTTP to the client.
// Register the handlers on Server() before Start(). Test threads only; the handlers run on
// the server's own threads.
#include <httplib.h>

#include <QString>

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackHttpServer {
 public:
  // On a loopback address of this process's own (UniqueLoopbackAddress).
  LoopbackHttpServer();
  explicit LoopbackHttpServer(std::string address);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  httplib::Server& Server() { return m_server; }

  // Binds to a free port, then serves on a thread of its own, and returns once the accept
  // loop runs: from then on connects are answered and Stop() takes effect. False when the
  // bind failed or the loop did not start within seconds; Port() is set only on success.
  bool Start();
  // Ends the accept loop and joins it (handlers still running are waited for). Idempotent.
  void Stop();

  const std::string& Address() const { return m_address; }
  int Port() const { return m_port; }
  // "address:port", the form a host setting takes.
  std::string HostPort() const { return m_address + ":" + std::to_string(m_port); }
  QString Url(const std::string& target) const { return QString::fromStdString("http://" + HostPort() + target); }

 private:
  const std::string m_address;
  int m_port = -1;
  httplib::Server m_server;
  std::thread m_thread;
  std::atomic<bool> m_loopEnded{false};
};

}  // namespace testsupport
