#pragma once
// One HTTP GET of a complete URL; the body, decoded from UTF-8, is appended to `text`.
#include <QString>
#include <stop_token>

// libcurl's global initialisation. Any thread; only the first call does anything, and
// FetchUrlText calls it itself, so calling it early (from main) is only a matter of timing.
void InitFetch();

// How a fetch went, for the log and the status strip. The text rule does not depend on it:
// a failed fetch appends nothing, and the HTTP status is not looked at for the text.
enum class FetchError {
  None,        // the whole body arrived (whatever the HTTP status)
  BadUrl,      // not an http/https URL libcurl can use
  Resolve,     // the host name could not be resolved
  Connect,     // refused or unreachable
  Timeout,     // connect or transfer time-out
  TooLarge,    // the body passed the size bound
  Stopped,     // the stop request ended it
  Other,       // any other transport failure
};

struct FetchResult {
  FetchError error = FetchError::Other;
  long httpStatus = 0;  // 0 when no response arrived
  bool Ok() const { return error == FetchError::None; }
};

// Any thread. Appends the decoded body (up to its first zero byte; bad UTF-8 becomes
// U+FFFD) to `text`; on any failure appends nothing. Never throws. Ends promptly once
// `stop` is requested, also while a host name is being resolved.
FetchResult FetchUrlText(const QString& url, QString& text, std::stop_token stop = {});

// A host setting is used only when it is a plain "name" or "name:port" (IPv6 in brackets),
// so a setting cannot change the path, the query or add user information to a URL. Any thread.
bool IsUsableHost(const QString& host);

// A short text for the log (English, no URL: a URL can carry a token). Any thread.
QString DescribeFetch(const FetchResult& result);
