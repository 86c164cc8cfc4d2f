// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drawing state a colour request may adjust (CDC), the brush a handler answers with, and
// the dialog's colour. UI thread only.
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QRect>
#include <QString>

#include "surface/Color.h"

using HBRUSH = const QBrush*;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// The dialog's colour (COLOR_3DFACE), the background of the window and its labels in 浅色
// (ColorsOf(ThemeKind::Light).window).
constexpr COLORREF kDialogColor = RGB(240, 240, 240);

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// The drawing state a colour request may adjust, and a painter where painting happens.
class CDC {
 public:
  explicit CDC(QPainter* painter = nullptr) : m_painter(painter) {}
  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return m_textColor; }
  int SetBkMode(int mode);  // TRANSPARENT or OPAQUE
  int GetBkMode() const { return m_bkMode; }
  // Selects `font` (which must outlive the drawing); returns the previous one.
  const QFont* SelectObject(const QFont* font);
  const QFont* GetCurrentFont() const { return m_font; }
  // What a static draws before its text (the ▲ or ▼ of a value in 低调); empty by default.
  void SetTextMark(const QString& mark) { m_mark = mark; }
  const QString& TextMark() const { return m_mark; }
  QPainter* Painter() const { return m_painter; }
  void FillSolidRect(const QRect& rect, COLORREF color);
  // Draws `icon` at its standard size (kIconCx x kIconCy) with its top left at x, y.
  void DrawIcon(int x, int y, const QIcon& icon);

 private:
  QPainter* m_painter;
  COLORREF m_textColor = kWindowTextColor;
  int m_bkMode = OPAQUE;
  const QFont* m_font = nullptr;
  QString m_mark;
};
