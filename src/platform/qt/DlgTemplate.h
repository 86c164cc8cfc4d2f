// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A dialog template as data: the window and its controls in dialog units, the way a
// resource compiler lays them out. The template order is the creation order and the tab
// order. Plain constant data: any thread.
#include <cstddef>
#include <cstdint>

#include "platform/qt/WinDefs.h"

// The predefined window classes a template control can name.
enum class DlgClass { Button, Edit, Static, ListView };

struct DlgItemTemplate {
  int id;                // IDC_STATIC (-1) for controls that are never addressed
  DlgClass windowClass;  // together with the style this decides the kind of control
  const char16_t* text;  // UTF-16; empty for none
  int x, y, cx, cy;      // dialog units
  std::uint32_t style;   // WS_CHILD | WS_VISIBLE and the class's own bits
};

struct DialogTemplate {
  int id;
  const char16_t* caption;
  const char16_t* fontFace;  // "MS Shell Dlg" means the desktop's default UI font
  int pointSize;
  int cx, cy;  // client area, dialog units
  std::uint32_t style;
  std::uint32_t exStyle;
  const DlgItemTemplate* items;
  std::size_t itemCount;
};
