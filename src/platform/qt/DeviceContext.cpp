// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/DeviceContext.h"

#include "platform/qt/WinDefs.h"

COLORREF CDC::SetTextColor(COLORREF color) {
  const COLORREF old = m_textColor;
  m_textColor = color;
  return old;
}

int CDC::SetBkMode(int mode) {
  const int old = m_bkMode;
  m_bkMode = mode;
  return old;
}

// Only the pointer is kept, with no ownership; passing the returned one back restores the earlier
// font.
const QFont* CDC::SelectObject(const QFont* font) {
  const QFont* old = m_font;
  m_font = font;
  return old;
}

void CDC::FillSolidRect(const QRect& rect, COLORREF color) {
  // Without a painter nothing is drawn, so a CDC can also serve just to collect colours.
  if (m_painter != nullptr) m_painter->fillRect(rect, ToQColor(color));
}

void CDC::DrawIcon(int x, int y, const QIcon& icon) {
  if (m_painter != nullptr) icon.paint(m_painter, QRect(x, y, kIconCx, kIconCy));
}
