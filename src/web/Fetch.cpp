// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/Log.h"

namespace {

// libcurl, loaded by the first fetch rather than linked: its two dozen dependent libraries
// would otherwise be loaded and relocated before the window's first paint, which needs none
// of them. Resolved once; read-only afterwards, so any thread may call through it.
struct CurlApi {
  // True only when the library loaded, each symbol below was found and the global initialisation
  // succeeded. The pointers may be null while this is false, so FetchSet::Start checks it before
  // it makes any handle.
  bool ok = false;
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy) = nullptr;
  CURLMcode (*multi_perform)(CURLM* multi, int* running) = nullptr;
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready) = nullptr;
  CURLMcode (*multi_wakeup)(CURLM* multi) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM* multi) = nullptr;
};

// The soname of the libcurl the build was made against (Debian's libcurl4).
constexpr char kCurlLibrary[] = "libcurl.so.4";

CurlApi LoadCurl() {
  CurlApi api;
  // RTLD_NOW binds the library's symbols here, so a dependency that cannot be satisfied fails this
  // call instead of a later fetch.
  void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);  // never closed: used to the end
  if (lib == nullptr) {
    LogWarning(lcWeb(), QStringLiteral("%1 not loaded: %2").arg(QString::fromLatin1(kCurlLibrary), QString::fromLocal8Bit(::dlerror())));
    return api;
  }
  bool all = true;
  // Takes the target type from the member it fills, so each symbol is cast to its own signature. A
  // missing symbol does not end the run: the rest are still looked up, and each one lacking gets
  // its own log line.
  auto resolve = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (fn == nullptr) {
      LogWarning(lcWeb(), QStringLiteral("%1 lacks %2").arg(QString::fromLatin1(kCurlLibrary), QString::fromLatin1(name)));
      all = false;
    }
  };
  resolve(api.global_init, "curl_global_init");
  resolve(api.easy_init, "curl_easy_init");
  resolve(api.easy_setopt, "curl_easy_setopt");
  resolve(api.easy_getinfo, "curl_easy_getinfo");
  resolve(api.easy_cleanup, "curl_easy_cleanup");
  resolve(api.slist_append, "curl_slist_append");
  resolve(api.slist_free_all, "curl_slist_free_all");
  resolve(api.multi_init, "curl_multi_init");
  resolve(api.multi_add_handle, "curl_multi_add_handle");
  resolve(api.multi_remove_handle, "curl_multi_remove_handle");
  resolve(api.multi_perform, "curl_multi_perform");
  resolve(api.multi_poll, "curl_multi_poll");
  resolve(api.multi_wakeup, "curl_multi_wakeup");
  resolve(api.multi_info_read, "curl_multi_info_read");
  resolve(api.multi_cleanup, "curl_multi_cleanup");
  // The && keeps global_init from being called through a null pointer when a symbol is missing.
  api.ok = all && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return api;
}

// Any thread. Loads and initialises libcurl on the first call.
const CurlApi& Curl() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for it. A failed load is kept as well, so it is neither retried nor logged again.
  static const CurlApi api = LoadCurl();
  return api;
}

constexpr long kConnectTimeoutSeconds = 10;
// Covers the whole GET, connecting and redirects included: a connect that takes 8 seconds leaves
// 22 for the rest.
constexpr long kTransferTimeoutSeconds = 30;

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

// Codes without a case of their own become Other. That includes the write error OnWrite provokes
// for an oversized body, which is why Wait looks at tooLarge before it asks here.
FetchError ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK: return FetchError::None;
    case CURLE_UNSUPPORTED_PROTOCOL: case CURLE_URL_MALFORMAT: return FetchError::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_RESOLVE_PROXY: return FetchError::Resolve;
    case CURLE_COULDNT_CONNECT: return FetchError::Connect;
    case CURLE_OPERATION_TIMEDOUT: return FetchError::Timeout;
    default: return FetchError::Other;
  }
}

// The text of a body: up to its first zero byte, bad sequences as U+FFFD.
QString DecodeBody(const std::string& body) {
  const void* nul = std::memchr(body.data(), '\0', body.size());
  // The bytes "ab", zero, "cd" give a length of 2 and the text "ab"; without a zero byte the whole
  // body is decoded.
  const qsizetype len = nul ? static_cast<const char*>(nul) - body.data() : static_cast<qsizetype>(body.size());
  return QString::fromUtf8(body.data(), len);
}

}  // namespace

struct FetchSet::Multi {
  std::unique_ptr<CURLM, MultiDeleter> handle;
};

// What one GET needs while it runs. libcurl holds this object's address as the user pointer of
// both callbacks, so it lives on the heap and must not move or go away before its easy handle is
// out of the multi handle.
struct FetchSet::Transfer {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string body;
  std::size_t maxBody = kDefaultBodyLimit;
  bool tooLarge = false;
  // Points at FetchSet::m_stop, not at a token of its own, so a GET started before Wait still sees
  // the token that Wait is later given.
  const std::stop_token* stop = nullptr;  // the set's, read by the progress check
};

namespace {

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<FetchSet::Transfer*>(user);
  const size_t n = size * count;
  // The body never grows past maxBody, so the subtraction cannot wrap, whereas adding n to the
  // size first could. With a limit of 100 and 90 bytes held, a chunk of 10 is taken and one of 11
  // is refused.
  if (n > t->maxBody - t->body.size()) {
    t->tooLarge = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  try {
    t->body.append(data, n);
  } catch (...) {
    // An exception must not pass through libcurl's C frames. Taking no bytes ends the transfer,
    // and with tooLarge still false it is reported as Other.
    return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<FetchSet::Transfer*>(user);
  // A non-zero return makes libcurl abort this transfer.
  return t->stop->stop_requested() ? 1 : 0;
}

// A configured handle for one GET of `url`, or null.
std::unique_ptr<FetchSet::Transfer> MakeTransfer(const QByteArray& url, std::size_t maxBody,
                                                 const std::stop_token* stop) {
  const CurlApi& curl = Curl();
  auto t = std::make_unique<FetchSet::Transfer>();
  t->maxBody = maxBody;
  t->stop = stop;
  t->easy.reset(curl.easy_init());
  if (!t->easy) return nullptr;
  for (const char* h : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
    curl_slist* next = curl.slist_append(t->headers.get(), h);
    // On failure slist_append leaves the old list alone, and t still owns and frees it.
    if (!next) return nullptr;
    (void)t->headers.release();
    // After the first header, slist_append returns the same head again. Ownership is released
    // beforehand because reset would otherwise free the very list it is about to hold.
    t->headers.reset(next);
  }
  CURL* h = t->easy.get();
  curl.easy_setopt(h, CURLOPT_URL, url.constData());  // copied by libcurl
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Sends the path as written: "/a/../b" is not shortened to "/b".
  curl.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // Any other scheme, such as file:, ends as CURLE_UNSUPPORTED_PROTOCOL and so as BadUrl. The same
  // limit is set for redirects below, so an answer cannot lead to another scheme.
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_USERAGENT, "Vennor");
  // libcurl keeps the pointer and does not copy the list, so the Transfer owns it for as long as
  // the handle is in use.
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, t->headers.get());
  // Keeps libcurl from using signals for its time-outs, which is needed when fetches run on
  // several threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Clean-up does not wait for a name look-up still running in libcurl's resolver thread:
  // a resolver that never answers must not hold the close.
  curl.easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl.easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  // Progress calls are off by default; without this OnProgress would never run.
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
  return t;
}

}  // namespace

void InitFetch() { Curl(); }

bool IsUsableHost(const QString& host) {
  if (host.isEmpty()) return false;
  // Characters that could end the host part of a URL are refused: "example.com:8080" passes,
  // "user@host" fails at '@' and "host/x" at '/'. Letters outside ASCII fail too.
  for (QChar c : host) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '.' || u == '-' || u == '_' || u == ':' || u == '[' || u == ']';
    if (!ok) return false;
  }
  return true;
}

QString DescribeFetch(const FetchResult& r) {
  switch (r.error) {
    case FetchError::None: case FetchError::HttpStatus: return QStringLiteral("HTTP %1").arg(r.httpStatus);
    case FetchError::BadUrl: return QStringLiteral("unusable URL");
    case FetchError::Resolve: return QStringLiteral("host name not resolved");
    case FetchError::Connect: return QStringLiteral("cannot connect");
    case FetchError::Timeout: return QStringLiteral("timed out");
    case FetchError::TooLarge: return QStringLiteral("answer too large");
    case FetchError::Stopped: return QStringLiteral("stopped");
    case FetchError::Other: break;
  }
  return QStringLiteral("transfer failed");
}

FetchSet::FetchSet(Clock& clock) : m_clock(clock) {}

FetchSet::~FetchSet() {
  if (!m_multi) return;
  const CurlApi& curl = Curl();
  // Each easy handle leaves the multi handle before it is cleaned up by the clear below; the multi
  // handle itself goes last, with m_multi.
  for (auto& [key, t] : m_running) curl.multi_remove_handle(m_multi->handle.get(), t->easy.get());
  m_running.clear();
}

void FetchSet::Start(int key, const QString& url, std::size_t maxBodyBytes) {
  try {
    const CurlApi& curl = Curl();
    // A key already running is refused without touching the GET that holds it.
    if (curl.ok && m_running.count(key) == 0) {
      if (!m_multi) {
        auto multi = std::make_unique<Multi>();
        multi->handle.reset(curl.multi_init());
        if (multi->handle) m_multi = std::move(multi);
      }
      std::unique_ptr<Transfer> t;
      if (m_multi) t = MakeTransfer(url.toUtf8(), maxBodyBytes, &m_stop);
      if (t && curl.multi_add_handle(m_multi->handle.get(), t->easy.get()) == CURLM_OK) {
        m_running.emplace(key, std::move(t));
        return;
      }
    }
    // The result keeps its defaults, error Other and status 0, which is how the caller sees the
    // refusal.
    Done refused;
    refused.key = key;
    m_refused.push_back(std::move(refused));
  } catch (...) {
    // Out of memory: nothing runs under `key`, and nothing can be queued either.
  }
}

bool FetchSet::Running(int key) const {
  // A refused GET counts as running until Wait collects it, so a loop on Running also picks up
  // refusals.
  if (m_running.count(key) != 0) return true;
  for (const Done& d : m_refused)
    if (d.key == key) return true;
  return false;
}

std::vector<FetchSet::Done> FetchSet::Wait(std::int64_t deadlineSteadyMs, std::stop_token stop) {
  std::vector<Done> done;
  // Returning before the swap leaves the refusals queued for a later Wait.
  if (stop.stop_requested()) return done;
  done.swap(m_refused);
  if (m_running.empty()) return done;
  const CurlApi& curl = Curl();
  CURLM* m = m_multi->handle.get();
  // Ends one GET with `code` and hands it back.
  auto finish = [&](CURL* easy, CURLcode code) {
    auto it = std::find_if(m_running.begin(), m_running.end(), [easy](const auto& e) { return e.second->easy.get() == easy; });
    if (it == m_running.end()) return;
    Transfer& t = *it->second;
    Done d;
    d.key = it->first;
    // The status is read, and the body decoded below, before the erase destroys the handle and the
    // Transfer.
    curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &d.result.httpStatus);
    curl.multi_remove_handle(m, easy);
    if (t.tooLarge) d.result.error = FetchError::TooLarge;
    else d.result.error = ErrorOf(code);
    // An error page's body is never data.
    if (d.result.error == FetchError::None && d.result.httpStatus >= 400) d.result.error = FetchError::HttpStatus;
    if (d.result.Ok()) d.text = DecodeBody(t.body);
    m_running.erase(it);
    done.push_back(std::move(d));
  };

  // Set before the first multi_perform, since OnProgress reads it from inside that call.
  m_stop = stop;
  {
    // A stop request wakes the wait at once, not at the next progress call.
    std::stop_callback wake(stop, [m, &curl] { curl.multi_wakeup(m); });
    for (;;) {
      if (stop.stop_requested()) break;
      // An unusable multi handle ends every GET here rather than have them waited on forever.
      auto failAll = [&] {
        while (!m_running.empty()) finish(m_running.begin()->second->easy.get(), CURLE_FAILED_INIT);
      };
      int running = 0;
      // Runs before the deadline check, so even a deadline already past gets one round that
      // collects what has ended.
      if (curl.multi_perform(m, &running) != CURLM_OK) {
        failAll();
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl.multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      // Refusals taken over at the start count as well, so with any of them the loop makes one
      // pass and does not block.
      if (!done.empty() || m_running.empty()) break;
      const std::int64_t now = m_clock.SteadyMs();
      if (now >= deadlineSteadyMs) break;
      // Polls for at most a second at a time. A deadline 250 ms away gives 251; kNoDeadline gives
      // 1000. The cap comes before the addition and the narrowing to int, so neither can overflow.
      const std::int64_t remainingMs = std::min<std::int64_t>(deadlineSteadyMs - now, 999) + 1;
      if (curl.multi_poll(m, nullptr, 0, static_cast<int>(remainingMs), nullptr) != CURLM_OK) {
        failAll();
        break;
      }
    }
  }
  // The stop_callback is already gone here, and its destructor waits for a wakeup running on
  // another thread, so none can reach the multi handle after Wait returns.
  m_stop = std::stop_token{};
  if (stop.stop_requested()) return {};
  std::sort(done.begin(), done.end(), [](const Done& a, const Done& b) { return a.key < b.key; });
  return done;
}

FetchResult FetchUrlText(const QString& url, QString& text, std::stop_token stop, std::size_t maxBodyBytes) {
  FetchResult outcome;
  try {
    if (stop.stop_requested()) {
      outcome.error = FetchError::Stopped;
      return outcome;
    }
    FetchSet set;
    set.Start(0, url, maxBodyBytes);
    while (set.Running(0)) {
      std::vector<FetchSet::Done> done = set.Wait(FetchSet::kNoDeadline, stop);
      // Checked before the results, so a stop that arrives just after Wait returned still gives
      // Stopped and leaves `text` alone.
      if (stop.stop_requested()) {
        outcome.error = FetchError::Stopped;
        return outcome;
      }
      if (done.empty()) continue;
      outcome = done.front().result;
      // A failure leaves `text` as it was.
      if (outcome.Ok()) text.append(done.front().text);
      return outcome;
    }
  } catch (...) {
    // Overwrites the outcome because it may already say None when appending to `text` runs out of
    // memory.
    outcome.error = FetchError::Other;
  }
  // Also reached when Start could not even queue a refusal: Running is then false at once and the
  // outcome keeps its default, Other.
  return outcome;
}
