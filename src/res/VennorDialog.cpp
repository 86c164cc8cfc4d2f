// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog template 102, the main window. Positions and sizes in dialog units.
#include "res/Resources.h"

#include <iterator>

namespace {

// The control kinds as a resource script spells them.
constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
// WS_GROUP has the same bit as WS_MINIMIZEBOX; it means a group start here because the item is a
// child, not a top-level window.
constexpr std::uint32_t kLText = kChild | SS_LEFT | WS_GROUP;
// BS_GROUPBOX is a value within BS_TYPEMASK, not a flag, so another button type must replace it
// and not be added with |. Without WS_TABSTOP the Tab key passes the box by.
constexpr std::uint32_t kGroupBox = kChild | BS_GROUPBOX;
constexpr std::uint32_t kPushButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;
// Single-line, since ES_MULTILINE is absent. The notice edit spells out its own styles because it
// needs several lines and a vertical scroll bar.
constexpr std::uint32_t kEdit = kChild | ES_LEFT | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr std::uint32_t kList = kChild | WS_TABSTOP | LVS_REPORT | LVS_NOSCROLL | LVS_ALIGNLEFT;

// Order matters: the dialog keeps its controls in template order, and a lookup by id returns the
// first match, so of the two IDC_STATIC labels only the account one can be found that way.
// Position also decides layout: an item inside a group box moves with that box unless it has its
// own rule. The login box spans x 451 to 574 and y 245 to 313, so the account edit (484 to 566,
// 253 to 267) belongs to it.
constexpr DlgItemTemplate kItems[] = {
    {IDC_NOTICE_GROUP, DlgClass::Button, u"温馨提示", 145, 245, 304, 68, kGroupBox},
    {IDC_LOGIN_GROUP, DlgClass::Button, u"用户登录", 451, 245, 123, 68, kGroupBox},
    {IDC_STATIC, DlgClass::Static, u"帐号:", 457, 255, 17, 8, kLText},
    {IDC_ACCOUNT_EDIT, DlgClass::Edit, u"", 484, 253, 82, 14, kEdit},
    {IDC_STATIC, DlgClass::Static, u"密码:", 457, 268, 17, 8, kLText},
    {IDC_PASSWORD_EDIT, DlgClass::Edit, u"", 484, 268, 82, 14, kEdit | ES_PASSWORD},
    {IDC_LOGIN_BUTTON, DlgClass::Button, u"登录", 484, 282, 83, 14, kPushButton},
    {IDC_SH_CAPTION, DlgClass::Static, u"上证:", 1, 315, 18, 8, kLText},
    {IDC_RANKING_LIST, DlgClass::ListView, u"", 144, 18, 439, 220, kList | LVS_SHOWSELALWAYS},
    {IDC_RANKING_TITLE, DlgClass::Static, u"综合Vennor", 301, 9, 42, 8, kLText},
    {IDC_PICK_LIST1, DlgClass::ListView, u"", 4, 18, 136, 74, kList | LVS_SHOWSELALWAYS},
    {IDC_PICK_LIST2, DlgClass::ListView, u"", 4, 104, 136, 74, kList},
    {IDC_PICK_LIST3, DlgClass::ListView, u"", 4, 190, 136, 54, kList},
    {IDC_PICK_LIST4, DlgClass::ListView, u"", 4, 257, 136, 54, kList},
    {IDC_PICK_TITLE1, DlgClass::Static, u"趋势累计300选股", 37, 8, 55, 8, kLText},
    {IDC_PICK_TITLE2, DlgClass::Static, u"热点强势抓板", 37, 95, 48, 8, kLText},
    {IDC_PICK_TITLE3, DlgClass::Static, u"抄底出票就买", 37, 181, 48, 8, kLText},
    {IDC_PICK_TITLE4, DlgClass::Static, u"竞价异动选股", 37, 246, 48, 8, kLText},
    {IDC_NOTICE_EDIT, DlgClass::Edit, u"", 148, 255, 299, 56,
     kChild | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL},
    {IDC_SH_INDEX, DlgClass::Static, u"13164.43|10.01%", 22, 315, 62, 9, kLText},
    {IDC_SZ_CAPTION, DlgClass::Static, u"深证:", 91, 315, 19, 8, kLText},
    {IDC_SZ_INDEX, DlgClass::Static, u"13164.43|10.01%", 110, 315, 64, 9, kLText},
    {IDC_SME_CAPTION, DlgClass::Static, u"中小板指:", 179, 315, 30, 8, kLText},
    {IDC_SME_INDEX, DlgClass::Static, u"13164.43|10.01%", 213, 315, 66, 9, kLText},
    {IDC_GEM_CAPTION, DlgClass::Static, u"创业板指:", 282, 315, 30, 8, kLText},
    {IDC_GEM_INDEX, DlgClass::Static, u"13164.43|10.01%", 316, 315, 61, 9, kLText},
    {IDC_ADVANCE_CAPTION, DlgClass::Static, u"涨:", 380, 315, 13, 8, kLText},
    {IDC_ADVANCE_COUNT, DlgClass::Static, u"2000", 392, 315, 19, 9, kLText},
    {IDC_DECLINE_CAPTION, DlgClass::Static, u"跌:", 414, 315, 11, 8, kLText},
    {IDC_DECLINE_COUNT, DlgClass::Static, u"2000", 426, 315, 19, 9, kLText},
    {IDC_LIMITUP_CAPTION, DlgClass::Static, u"涨停:", 494, 315, 17, 8, kLText},
    {IDC_LIMITUP_COUNT, DlgClass::Static, u"2000", 513, 315, 19, 9, kLText},
    {IDC_LIMITDOWN_CAPTION, DlgClass::Static, u"跌停:", 536, 315, 17, 8, kLText},
    {IDC_LIMITDOWN_COUNT, DlgClass::Static, u"2000", 564, 315, 19, 9, kLText},
    {IDC_UNCHANGED_CAPTION, DlgClass::Static, u"平:", 448, 315, 11, 8, kLText},
    {IDC_UNCHANGED_COUNT, DlgClass::Static, u"2000", 460, 315, 19, 9, kLText},
};

// The client size is in dialog units too: a quarter of the base width and an eighth of the base
// height, so base units of 8 by 16 give 1168 by 654 pixels. Items must fit inside it; the ranking
// list ends at 144 + 439 = 583 of 584. There is no WS_THICKFRAME or WS_MAXIMIZEBOX, so resizing
// depends on the dialog calling MakeResizable.
constexpr DialogTemplate kVennorDialog = {
    IDD_VENNOR_DIALOG,
    u"Torvane股票排序及选股神器",
    u"MS Shell Dlg",
    9,
    584,
    327,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SHELLFONT,
    WS_EX_APPWINDOW,
    kItems,
    std::size(kItems),
};

}  // namespace

// The result points to a constant with static lifetime, so it outlives any dialog built on it and
// is never freed. Check for null before binding it to a reference.
const DialogTemplate* FindDialogTemplate(int id) {
  return id == IDD_VENNOR_DIALOG ? &kVennorDialog : nullptr;
}
