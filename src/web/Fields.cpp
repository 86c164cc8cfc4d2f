// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Fields.h"

#include <ctime>
#include <mutex>

std::int64_t NowMillis(Clock& clock) {
  const std::int64_t utcMs = clock.NowMs();
  const std::int64_t wholeMs = utcMs % 1000 < 0 ? utcMs % 1000 + 1000 : utcMs % 1000;
  const time_t utcSeconds = static_cast<time_t>((utcMs - wholeMs) / 1000);
  // glibc guards its time zone state with a lock of its own that ThreadSanitizer cannot
  // see; readings are rare, so one more lock costs nothing and keeps sanitizer runs clean.
  static std::mutex zoneLock;
  time_t seconds = 0;
  {
    std::lock_guard lock(zoneLock);
    tm local{};
    localtime_r(&utcSeconds, &local);
    // The fields are handed back as standard time, whatever daylight-saving rule the zone has.
    local.tm_isdst = 0;
    seconds = mktime(&local);
  }
  return static_cast<std::int64_t>(seconds) * 1000 + wholeMs;
}

QStringList SplitFields(const QString& text, const QString& separators, std::stop_token stop) {
  QStringList fields;
  ForEachField(
      text, separators,
      [&](QStringView field) {
        fields.append(field.toString());
        return true;
      },
      stop);
  return fields;
}
