// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operators' log, on Qt's logging: one message handler (installed by InstallLogHandler)
// writes every message, ours and Qt's own, as one time-stamped line to standard error and
// to a size-bounded file, $XDG_STATE_HOME/vennor/vennor.log (~/.local/state when that is
// unset). When the file passes its size it moves to vennor.log.1 (replacing the older one),
// so the two files never hold more than twice the bound. Never give it a secret.
//
// A line is "YYYY-MM-DD HH:MM:SS.mmm <category>: <text>" for an info message; any other
// level names itself before the category: "... warning web: ...", "... critical ...",
// "... debug ...", "... fatal ...". Qt's own messages come under their own categories
// ("qt.qpa.plugin", ...; "default" for uncategorised ones). Every control character, line
// or paragraph separator and bidirectional control in a text is written as a visible escape
// (see EscapeUnsafeCharacters), so one message is one line whatever it holds. The log file
// is opened anew for each line, without blocking, and only when it is a regular file:
// anything else at its path is named once on standard error and skipped.
//
// Our categories log info and above by default; their debug lines are off unless
// QT_LOGGING_RULES (or any other Qt filter rule) turns them on.
//
// Thread contract: every function may be called from any thread; lines are written whole.
#include <QLoggingCategory>
#include <QString>
#include <cstdint>

Q_DECLARE_LOGGING_CATEGORY(lcFeed)      // "feed": the feed connection
Q_DECLARE_LOGGING_CATEGORY(lcWeb)       // "web": the HTTP fetch
Q_DECLARE_LOGGING_CATEGORY(lcNames)     // "names": the quote book and CodeNameMap.txt
Q_DECLARE_LOGGING_CATEGORY(lcOverview)  // "overview": the status-bar sources
Q_DECLARE_LOGGING_CATEGORY(lcJournal)   // "journal": the day's journal
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // "app": the window, the settings

// Makes the log's handler Qt's message handler. Idempotent; the log functions below call it
// themselves, so a program calls it early (before its QCoreApplication) only so that Qt's
// own first messages reach the log too.
void InstallLogHandler();

// An info or warning line under `category`, when that level of it is enabled.
void LogInfo(const QLoggingCategory& category, const QString& text);
void LogWarning(const QLoggingCategory& category, const QString& text);

// Where the log file goes, or empty for standard error only. Default: the XDG place above.
// Tests point it into a temporary folder. `maxBytes` bounds the current file.
void SetLogFile(const QString& path, std::int64_t maxBytes = 1024 * 1024);
// Whether lines also go to standard error (default true).
void SetLogToStderr(bool on);
// The file lines go to (empty: none).
QString LogFilePath();
// $XDG_STATE_HOME/vennor/vennor.log.
QString DefaultLogFilePath();
