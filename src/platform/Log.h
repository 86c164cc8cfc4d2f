#pragma once
// The operators' log: one time-stamped line per state change or failure, to standard error
// and to a size-bounded file, $XDG_STATE_HOME/vennor/vennor.log (~/.local/state when that is
// unset). When the file passes its size it moves to vennor.log.1 (replacing the older one),
// so the two files never hold more than twice the bound. Never give it a secret.
//
// Thread contract: every function may be called from any thread; lines are written whole.
#include <QString>
#include <cstdint>

// Writes "YYYY-MM-DD HH:MM:SS.mmm <source>: <text>". `source` names the part that speaks
// ("feed", "web", "overview", "names", "app").
void LogLine(const char* source, const QString& text);

// Where the log file goes, or empty for standard error only. Default: the XDG place above.
// Tests point it into a temporary folder. `maxBytes` bounds the current file.
void SetLogFile(const QString& path, std::int64_t maxBytes = 1024 * 1024);
// Whether lines also go to standard error (default true).
void SetLogToStderr(bool on);
// The file lines go to now (empty: none).
QString LogFilePath();
// $XDG_STATE_HOME/vennor/vennor.log.
QString DefaultLogFilePath();
