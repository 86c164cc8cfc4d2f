// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dialog units to pixels, the way the window system's dialog manager maps them: the
// horizontal unit is a quarter of the dialog font's average character width, the vertical
// unit an eighth of its character height. UI thread only (font metrics need the GUI
// application), except MulDiv and MapDialogRect, which any thread may call.
#include <QFont>
#include <QRect>
#include <QSize>

#include "platform/qt/DlgTemplate.h"

// a * b / c rounded half away from zero, as the platform's MulDiv; -1 when c is 0.
int MulDiv(int a, int b, int c);

// The font a template asks for. "MS Shell Dlg" does not exist here: it stands for the
// desktop's default UI font (QApplication::font()'s family) at the template's point size.
// A font without Chinese glyphs gets "WenQuanYi Micro Hei" as its fallback family.
QFont DialogFont(const DialogTemplate& tmpl);

// Adds "WenQuanYi Micro Hei" behind the font's own family when that family has no glyph
// for Chinese text, so captions never render as boxes (the offscreen platform included).
void EnsureCjkFallback(QFont& font);

// The dialog base units of `font`: width = the average width of the 52 Latin letters,
// computed as the platform does ((extent of "A..Za..z" / 26 + 1) / 2, i.e. extent / 52
// rounded to nearest), height = the font's character height (ascent + descent).
QSize DialogBaseUnits(const QFont& font);

// A rectangle in dialog units to pixels with base units `base`: each of x, y, cx, cy is
// scaled on its own (x and cx by base.width() / 4, y and cy by base.height() / 8).
QRect MapDialogRect(const QSize& base, int x, int y, int cx, int cy);
