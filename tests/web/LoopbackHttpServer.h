// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A cpp-httplib server on a private loopback address for the web tests. Register the
// handlers on Server() before Start(). Test threads only.
#include <httplib.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/TestSupport.h"

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() : m_address(testsupport::UniqueLoopbackAddress()) {
    // Loopback requests never go through a proxy that the environment may name.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
  }
  ~LoopbackHttpServer() { Stop(); }

  httplib::Server& Server() { return m_server; }

  // Binds to a free port and serves on a thread of its own. False when binding failed.
  bool Start() {
    m_port = m_server.bind_to_any_port(m_address);
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so wait for it (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_server.is_running() && testsupport::WaitForPort(m_address, m_port, std::chrono::seconds(5));
  }
  void Stop() {
    if (m_thread.joinable()) {
      m_server.stop();
      m_thread.join();
    }
  }

  std::string Address() const { return m_address; }
  int Port() const { return m_port; }
  // "address:port"
  std::string HostPort() const { return m_address + ":" + std::to_string(m_port); }
  QString Url(const std::string& target) const {
    return QString::fromStdString("http://" + HostPort() + target);
  }

 private:
  const std::string m_address;
  int m_port = -1;
  httplib::Server m_server;
  std::thread m_thread;
};
