// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackHttp.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/TestSupport.h"

namespace testsupport {

namespace {
// Loopback requests never go through a proxy that the environment may name.
void BypassProxies() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* now = std::getenv(name);
    if (now == nullptr || std::strcmp(now, "*") != 0) setenv(name, "*", 1);
  }
}
}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(UniqueLoopbackAddress()) {}

LoopbackHttpServer::LoopbackHttpServer(std::string address) : m_address(std::move(address)) { BypassProxies(); }

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

bool LoopbackHttpServer::Start() {
  // The bind also listens, so connects queue from here on; the port is known before serving.
  const int port = m_server.bind_to_any_port(m_address);
  if (port <= 0) return false;
  m_thread = std::thread([this] {
    m_server.listen_after_bind();
    m_loopEnded = true;
  });
  // stop() acts only on a running loop: wait until it runs (bounded), so that Stop() cannot
  // come too early and leave the join hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!m_server.is_running()) return false;
  m_port = port;
  return true;
}

void LoopbackHttpServer::Stop() {
  if (!m_thread.joinable()) return;
  while (!m_server.is_running() && !m_loopEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_server.stop();
  m_thread.join();
}

}  // namespace testsupport
