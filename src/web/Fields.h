#pragma once
// Small helpers for building request texts and cutting answers into fields.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stop_token>

// The local wall-clock time as milliseconds: the local date and time fields of one reading,
// taken as standard time (mktime with tm_isdst = 0), times 1000, plus the reading's
// milliseconds. Equal to Unix milliseconds where no daylight saving applies, an hour ahead
// while it does. Only used to make request texts unique. Any thread.
std::int64_t NowMillis();

// The non-empty runs of `text` between characters of `separators`, in order. Empty runs
// (two separators in a row, a separator at either end) yield nothing. Once `stop` is
// requested the cut ends early with the fields so far, so a caller that passes a token
// must look at it before using the result. Any thread.
QStringList SplitFields(const QString& text, const QString& separators, std::stop_token stop = {});
