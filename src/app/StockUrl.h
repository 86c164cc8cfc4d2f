// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The URL of a stock's page from the StockUrlTemplate setting. Any thread (pure).
#include <QString>
#include <QUrl>
#include <optional>

// `tmpl` with {code} replaced by `code`. Only an http or https template with a host, and only
// a code of ASCII letters and digits, make a URL; otherwise nullopt and `refusal` says why
// (for the log). An empty template is no refusal: nullopt with `refusal` empty.
std::optional<QUrl> StockUrl(const QString& tmpl, const QString& code, QString* refusal);
