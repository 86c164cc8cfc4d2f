// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted stand-in for the three overview endpoints: a loopback HTTP server that answers each path with the body set for it (or holds its answer back
// while the path is held) and records every request target (path and query exactly as sent).
// Test threads only.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/LoopbackHttp.h"

namespace overviewtest {

inline constexpr const char* kLimitPath = "/action/stock-dynamic/dpwdj/getWdjInfo.jspa";
inline constexpr const char* kBreadthPath = "/data/feed/HSRANK_COUNT_SHA,HSRANK_COUNT_SZA";
inline constexpr const char* kIndexPath = "/EM_Finance2014NumericApplication/JS.aspx";

class OverviewServer {
 public:
  explicit OverviewServer(const std::string& address) : m_http(address) {
    m_http.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m_mutex);
      m_targets.push_back(req.target);
      // A held path answers once it is let go (or the server stops), at most 60 s later.
      m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_stopping || m_held.count(req.path) == 0; });
      auto it = m_bodies.find(req.path);
      if (it == m_bodies.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/plain; charset=utf-8");
    });
    m_http.Start();
  }
  ~OverviewServer() { Stop(); }

  bool Ok() const { return m_http.Port() > 0; }
  // "address:port", the form a host setting takes.
  std::string Host() const { return m_http.HostPort(); }

  void SetBody(const std::string& path, std::string body) {
    std::lock_guard lock(m_mutex);
    m_bodies[path] = std::move(body);
  }
  // `path` answers 404 again.
  void Remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_bodies.erase(path);
  }
  // Requests of `path` wait unanswered while it is held.
  void Hold(const std::string& path, bool held) {
    {
      std::lock_guard lock(m_mutex);
      if (held) m_held.insert(path);
      else m_held.erase(path);
    }
    m_changed.notify_all();
  }
  std::vector<std::string> Targets() {
    std::lock_guard lock(m_mutex);
    return m_targets;
  }
  void Stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    m_http.Stop();
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_bodies;  // guarded by m_mutex
  std::vector<std::string> m_targets;           // guarded by m_mutex
  std::set<std::string> m_held;                 // guarded by m_mutex
  bool m_stopping = false;                      // guarded by m_mutex
  std::condition_variable m_changed;            // a path let go, or the server stopping
  testsupport::LoopbackHttpServer m_http;       // destroyed first: its threads end before the state above
};

// A morning's answers in the endpoints' own forms.
inline const std::string kGoodLimit =
    R"(var wdjData={"data":{"marketVO":{"limitUpNum":45,"limitDownNum":7,"date":"2024-05-10"}},"time":"15:00"};)";
inline const std::string kGoodBreadth =
    R"(time_123({"HSRANK_COUNT_SHA":{"up":300,"down":200,"equal":50},"HSRANK_COUNT_SZA":{"up":1000,"down":900,"equal":80}});)";
inline std::string IndexAnswer(const std::vector<std::string>& records) {
  std::string s = "var bULcZHor={rank:[";
  for (size_t i = 0; i < records.size(); ++i) s += (i ? ",\"" : "\"") + records[i] + "\"";
  return s + "],pages:1,total:" + std::to_string(records.size()) + "}";
}
inline const std::vector<std::string> kGoodRecords = {
    "1,000001,上证指数,3154.32,12.50,0.40%,-,-,-,-,2024-05-10",
    "2,399001,深证成指,10123.40,-20.10,-0.20%,-,-,-,-,2024-05-10",
    "2,399005,中小板指,6543.21,3.25,0.05%,-,-,-,-,2024-05-10",
    "2,399006,创业板指,2012.00,-1.75,-0.09%,-,-,-,-,2024-05-10",
};

}  // namespace overviewtest
