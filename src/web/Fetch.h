#pragma once
// One HTTP GET of a complete URL; the body, decoded from UTF-8, is appended to `text`.
#include <QString>
#include <stop_token>

// libcurl's global initialisation. Any thread; only the first call does anything, and
// FetchUrlText calls it itself, so calling it early (from main) is only a matter of timing.
void InitFetch();

// Any thread. Appends the decoded body (up to its first zero byte; bad UTF-8 becomes
// U+FFFD) to `text`; on any failure appends nothing. Never throws. Ends promptly once
// `stop` is requested.
void FetchUrlText(const QString& url, QString& text, std::stop_token stop = {});
