#pragma once
// One HTTP GET of a complete URL; the body, decoded from UTF-8, is appended to `text`.
#include <QString>
#include <cstddef>
#include <stop_token>

// Body limits, far above the real answers and far below what could exhaust memory. A body
// over its limit is a failed fetch.
constexpr std::size_t kDefaultBodyLimit = 64u * 1024u * 1024u;
constexpr std::size_t kStatusBodyLimit = 1u * 1024u * 1024u;     // the three status-bar answers
constexpr std::size_t kSnapshotBodyLimit = 16u * 1024u * 1024u;  // the full-market snapshot

// libcurl's global initialisation. Any thread; only the first call does anything, and
// FetchUrlText calls it itself, so calling it early (from main) is only a matter of timing.
void InitFetch();

// Any thread. Appends the decoded body (up to its first zero byte; bad UTF-8 becomes
// U+FFFD) to `text`; on any failure appends nothing. Never throws. Ends promptly once
// `stop` is requested. A body longer than `maxBodyBytes` fails the fetch.
void FetchUrlText(const QString& url, QString& text, std::stop_token stop = {},
                  std::size_t maxBodyBytes = kDefaultBodyLimit);
