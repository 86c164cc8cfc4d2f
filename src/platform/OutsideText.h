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
// Inline, with the ranges in ascending order: it runs on every unit of every name that
// enters the quote book, and printable ASCII and CJK are decided by the first few tests.
constexpr bool IsUnsafeCharacter(char16_t u) {
  if (u < 0x20) return true;
  if (u < 0x7F) return false;
  if (u <= 0x9F) return true;
  if (u > 0x2069) return false;
  return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x2028 && u <= 0x202E) || u >= 0x2066;
}

// `text` with each unsafe character replaced by U+FFFD; everything else (Chinese, other
// scripts, ordinary spaces) kept. Returns the same shared text when nothing is unsafe.
QString CleanOutsideText(const QString& text);

// A notice as the notice box shows it: each line break (CR LF, a lone CR, a lone LF) as CR LF,
// the box's own line end, a TAB as a space, and every other unsafe character replaced as
// CleanOutsideText replaces it. Returns the same shared text when nothing changes.
QString CleanOutsideNotice(const QString& text);

// `text` with each unsafe character written as a visible escape: "\xHH" below U+0100
// ("\x1b", "\x0a", "\x85"), "\uHHHH" above ("\u2028", "\u202e"), lowercase hex. One line
// stays one line whatever the text holds.
QString EscapeUnsafeCharacters(const QString& text);
