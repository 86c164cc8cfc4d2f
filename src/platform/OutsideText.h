// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text that comes from outside (stock names, notices, anything a server or a file sent):
// the characters that can forge a line, move a terminal or reorder what a reader sees.
// Pure functions; any thread.
#include <QString>
#include <QStringView>

// C0 controls (TAB, LF and CR too), DEL, C1 controls, the line and paragraph separators
// U+2028/U+2029, and every bidirectional control: the embeddings, overrides and isolates
// U+202A-U+202E, U+2066-U+2069 and the marks U+200E, U+200F, U+061C.
bool IsUnsafeCharacter(char16_t unit);

// `text` with each unsafe character replaced by U+FFFD; everything else (Chinese, other
// scripts, ordinary spaces) kept. Returns the same shared text when nothing is unsafe.
QString CleanOutsideText(const QString& text);

// `text` with each unsafe character written as a visible escape: "\xHH" below U+0100
// ("\x1b", "\x0a", "\x85"), "\uHHHH" above ("\u2028", "\u202e"), lowercase hex. One line
// stays one line whatever the text holds.
QString EscapeUnsafeCharacters(const QString& text);
