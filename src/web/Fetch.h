// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One HTTP GET of a complete URL; the body, decoded from UTF-8, is appended to `text`.
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform/Clock.h"

// Body limits, far above the real answers and far below what could exhaust memory. A body
// over its limit is a failed fetch.
constexpr std::size_t kDefaultBodyLimit = 64u * 1024u * 1024u;
constexpr std::size_t kStatusBodyLimit = 1u * 1024u * 1024u;     // the three status-bar answers
constexpr std::size_t kSnapshotBodyLimit = 16u * 1024u * 1024u;  // the full-market snapshot

// Loads libcurl (a library loaded at run time, not linked) and runs its global
// initialisation. Any thread; only the first call does anything, and FetchUrlText calls it
// itself, so calling it early is only a matter of timing. A libcurl that cannot be loaded is
// logged once, and every fetch then fails (FetchError::Other).
void InitFetch();

// How a fetch went, for the log and the status strip. A failed fetch appends nothing to the
// text: an answer with an HTTP status of 400 or above is a failed fetch too (an error page
// is never taken as data), whatever its body.
enum class FetchError {
  None,        // the whole body arrived with a status below 400
  HttpStatus,  // the server answered with a status of 400 or above (httpStatus holds it)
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
// U+FFFD) to `text`; on any failure, an HTTP status of 400 or above included, appends
// nothing. Never throws. Ends promptly once
// `stop` is requested, also while a host name is being resolved. A body longer than
// `maxBodyBytes` fails the fetch (TooLarge).
FetchResult FetchUrlText(const QString& url, QString& text, std::stop_token stop = {},
                         std::size_t maxBodyBytes = kDefaultBodyLimit);

// Several GETs that run at once, driven by the thread that waits on them, so that a slow
// answer holds none of the others. Each keeps the time-outs of FetchUrlText and its body
// limit; a GET still running when the set goes is aborted. Not copyable; one thread at a
// time (the owner's), for every operation including the destructor.
class FetchSet {
 public:
  // `clock` measures Wait's deadline (libcurl's own time-outs run on the real clock); it must
  // outlive the set.
  explicit FetchSet(Clock& clock = SystemClock());
  ~FetchSet();
  FetchSet(const FetchSet&) = delete;
  FetchSet& operator=(const FetchSet&) = delete;

  // What Wait hands back for one GET: its outcome and, when it succeeded, the decoded body
  // (as FetchUrlText appends it).
  struct Done {
    int key = 0;
    FetchResult result;
    QString text;
  };

  // Starts a GET of `url` under `key`, a number of the caller's choosing. A GET that cannot
  // start (libcurl missing, `key` already running) is handed back failed by the next Wait.
  void Start(int key, const QString& url, std::size_t maxBodyBytes = kDefaultBodyLimit);
  // True from Start until Wait has handed the GET under `key` back.
  bool Running(int key) const;
  // A Wait deadline that never comes.
  static constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
  // Drives the GETs until at least one has ended, `deadlineSteadyMs` (a steady reading of the
  // set's clock) has passed or `stop` is
  // requested, and hands back those that have ended, in key order. With `deadline` passed it
  // still collects what has ended by now. Empty once `stop` is requested: what still runs
  // stays in the set, unread, until the set goes (or a later Wait).
  std::vector<Done> Wait(std::int64_t deadlineSteadyMs, std::stop_token stop = {});

 // Opaque; Fetch.cpp defines them.
  struct Transfer;
  struct Multi;

 private:
  Clock& m_clock;
  std::unique_ptr<Multi> m_multi;                     // null until the first Start
  std::map<int, std::unique_ptr<Transfer>> m_running;  // by key
  std::vector<Done> m_refused;                          // GETs that could not start
  std::stop_token m_stop;                               // the running Wait's, for the progress check
};

// A host setting is used only when it is a plain "name" or "name:port" (IPv6 in brackets),
// so a setting cannot change the path, the query or add user information to a URL. Any thread.
bool IsUsableHost(const QString& host);

// A short text for the log (English, no URL: a URL can carry a token). Any thread.
QString DescribeFetch(const FetchResult& result);
