// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>

#include "dayview/DayWindows.h"
#include "journal/JournalFile.h"

namespace {

// Opens the journal for one query on the worker: a reader belongs to the thread that opened
// it, and no read stays open between queries.
template <class Read>
bool WithReader(const QString& path, QString* error, Read read) {
  std::unique_ptr<journal::JournalReader> reader = journal::OpenDayReader(path, error);  // the window's text
  return reader != nullptr && read(*reader);
}

}  // namespace

DayQueries JournalDayQueries(const QString& path, const QString& day) {
  DayQueries q;
  q.alerts = [path, day](std::stop_token stop, std::vector<journal::AlertEntry>* out, QString* error) {
    return WithReader(path, error, [&](journal::JournalReader& r) { return journal::ReadAlerts(r, day, out, error, stop); });
  };
  q.track = [path, day](std::stop_token stop, const QString& code, const QString& name, journal::DayTrack* out,
                        QString* error) {
    return WithReader(path, error,
                      [&](journal::JournalReader& r) { return journal::ReadTrack(r, day, code, name, out, error, stop); });
  };
  q.market = [path, day](std::stop_token stop, journal::MarketDay* out, QString* error) {
    return WithReader(path, error, [&](journal::JournalReader& r) { return journal::ReadMarketDay(r, day, out, error, stop); });
  };
  return q;
}
