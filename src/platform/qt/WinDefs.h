// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window-system constants and message structures that the dialog layer speaks, with the
// values that window system defines, so templates and message maps read in its numbers.
// Plain data: any thread.
#include <cstdint>

using UINT = unsigned int;
using LRESULT = std::intptr_t;

// Window styles.
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_MINIMIZE = 0x20000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_VSCROLL = 0x00200000u;
constexpr std::uint32_t WS_HSCROLL = 0x00100000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_THICKFRAME = 0x00040000u;
constexpr std::uint32_t WS_GROUP = 0x00020000u;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;  // on a top-level window
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000u;  // on a top-level window
constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;

// Dialog styles.
constexpr std::uint32_t DS_SETFONT = 0x40u;
constexpr std::uint32_t DS_MODALFRAME = 0x80u;
constexpr std::uint32_t DS_FIXEDSYS = 0x0008u;
constexpr std::uint32_t DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// Control styles.
constexpr std::uint32_t BS_PUSHBUTTON = 0x0u;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x1u;
constexpr std::uint32_t BS_GROUPBOX = 0x7u;
constexpr std::uint32_t BS_TYPEMASK = 0xFu;
constexpr std::uint32_t SS_LEFT = 0x0u;
constexpr std::uint32_t ES_LEFT = 0x0u;
constexpr std::uint32_t ES_MULTILINE = 0x4u;
constexpr std::uint32_t ES_PASSWORD = 0x20u;
constexpr std::uint32_t ES_AUTOVSCROLL = 0x40u;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x80u;
constexpr std::uint32_t ES_READONLY = 0x800u;
constexpr std::uint32_t ES_WANTRETURN = 0x1000u;
constexpr std::uint32_t LVS_REPORT = 0x0001u;
constexpr std::uint32_t LVS_SHOWSELALWAYS = 0x0008u;
constexpr std::uint32_t LVS_ALIGNLEFT = 0x0800u;
constexpr std::uint32_t LVS_NOSCROLL = 0x2000u;

// Dialog command ids and results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;

// Messages, notification codes and colour-request kinds.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;  // every control colour request travels as this
constexpr UINT SIZE_RESTORED = 0;  // WM_SIZE kinds
constexpr UINT SIZE_MINIMIZED = 1;
constexpr UINT SIZE_MAXIMIZED = 2;
constexpr UINT BN_CLICKED = 0;
constexpr UINT LVN_FIRST = 0u - 100u;
constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8u;
constexpr UINT NM_FIRST = 0u;
constexpr UINT NM_DBLCLK = NM_FIRST - 3u;  // a double-click on a list's row (iItem, iSubItem)
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_DLG = 4;
constexpr UINT CTLCOLOR_STATIC = 6;

// Icon metrics (SM_CXICON, SM_CYICON).
constexpr int kIconCx = 32;
constexpr int kIconCy = 32;

struct NMHDR {
  void* hwndFrom = nullptr;  // the control's widget
  std::uintptr_t idFrom = 0;
  UINT code = 0;
};

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;  // the clicked column for LVN_COLUMNCLICK and NM_DBLCLK
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  int ptActionX = 0;
  int ptActionY = 0;
  std::intptr_t lParam = 0;
};
