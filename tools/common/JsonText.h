// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing JSON text by hand, for the terminal views' one-object-per-line output.
#include <QString>
#include <string>

// Appends `text` as a JSON string (UTF-8; quote, backslash and control characters escaped;
// a lone surrogate becomes U+FFFD, so the output is always valid UTF-8). Any thread.
void AppendJsonString(std::string& out, const QString& text);

// Appends the shortest number text that reads back to the same float; a non-finite value
// as the string "nan", "inf" or "-inf". Any thread.
void AppendJsonFloat(std::string& out, float value);
