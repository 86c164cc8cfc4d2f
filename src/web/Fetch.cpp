// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Fetch.h"

#include <curl/curl.h>
#include <dlfcn.h>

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
  void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);  // never closed: used to the end
  if (lib == nullptr) {
    LogWarning(lcWeb(), QStringLiteral("%1 not loaded: %2").arg(QString::fromLatin1(kCurlLibrary), QString::fromLocal8Bit(::dlerror())));
    return api;
  }
  bool all = true;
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
  api.ok = all && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return api;
}

// Any thread. Loads and initialises libcurl on the first call.
const CurlApi& Curl() {
  static const CurlApi api = LoadCurl();
  return api;
}

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTransferTimeoutSeconds = 30;

struct Transfer {
  std::string body;
  std::stop_token stop;
  std::size_t maxBody = kDefaultBodyLimit;
  bool tooLarge = false;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->maxBody - t->body.size()) {
    t->tooLarge = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  try {
    t->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop.stop_requested() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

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

// Runs one GET to its end. Ok when the whole body is in `t.body`.
FetchResult Perform(const QByteArray& url, Transfer& t) {
  FetchResult outcome;
  const CurlApi& curl = Curl();
  if (!curl.ok) return outcome;
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
  if (!easy) return outcome;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* h : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
    curl_slist* next = curl.slist_append(headers.get(), h);
    if (!next) return outcome;
    headers.release();
    headers.reset(next);
  }
  CURL* h = easy.get();
  curl.easy_setopt(h, CURLOPT_URL, url.constData());
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_USERAGENT, "Vennor");
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Clean-up does not wait for a name look-up still running in libcurl's resolver thread:
  // a resolver that never answers must not hold the close.
  curl.easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl.easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  // A multi handle of its own, so that a stop request wakes the wait at once, not at the next
  // progress call.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init());
  if (!multi) return outcome;
  if (curl.multi_add_handle(multi.get(), h) != CURLM_OK) return outcome;
  CURLcode result = CURLE_FAILED_INIT;
  {
    CURLM* m = multi.get();
    std::stop_callback wake(t.stop, [m, &curl] { curl.multi_wakeup(m); });
    int running = 1;
    while (running) {
      if (t.stop.stop_requested()) break;
      if (curl.multi_perform(m, &running) != CURLM_OK) break;
      if (!running) break;
      if (curl.multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    while (CURLMsg* msg = curl.multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
  }
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
  curl.multi_remove_handle(multi.get(), h);
  if (t.stop.stop_requested()) outcome.error = FetchError::Stopped;
  else if (t.tooLarge) outcome.error = FetchError::TooLarge;
  else outcome.error = ErrorOf(result);
  if (outcome.error == FetchError::None && outcome.httpStatus >= 400) outcome.error = FetchError::HttpStatus;
  return outcome;
}

}  // namespace

void InitFetch() { Curl(); }

bool IsUsableHost(const QString& host) {
  if (host.isEmpty()) return false;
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

FetchResult FetchUrlText(const QString& url, QString& text, std::stop_token stop, std::size_t maxBodyBytes) {
  FetchResult outcome;
  try {
    InitFetch();
    Transfer t;
    t.stop = std::move(stop);
    t.maxBody = maxBodyBytes;
    outcome = Perform(url.toUtf8(), t);
    if (!outcome.Ok()) return outcome;  // an error page's body is dropped here with the rest
    // The text ends at the first zero byte; bad sequences become U+FFFD.
    const void* nul = std::memchr(t.body.data(), '\0', t.body.size());
    const qsizetype len = nul ? static_cast<const char*>(nul) - t.body.data()
                              : static_cast<qsizetype>(t.body.size());
    QString decoded = QString::fromUtf8(t.body.data(), len);
    text.append(decoded);
  } catch (...) {
    // A failure leaves `text` as it was.
    outcome.error = FetchError::Other;
  }
  return outcome;
}
