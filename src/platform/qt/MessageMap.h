// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Message maps: a static table per dialog class that routes a message (a command from a
// control, a notification, a colour request, paint) to a handler method. A class's table
// chains to its base class's; the first matching entry wins. The tables are built and
// walked on the UI thread only.
//
//   // in the class:     DECLARE_MESSAGE_MAP()
//   // in the .cpp:
//   BEGIN_MESSAGE_MAP(CMyDlg, CTemplateDialog)
//     ON_WM_PAINT()
//     ON_BN_CLICKED(IDC_SOME_BUTTON, &CMyDlg::OnSomeButton)
//   END_MESSAGE_MAP()
#include "platform/qt/DeviceContext.h"
#include "platform/qt/WinDefs.h"

class CTemplateDialog;

// What a message carries to its handler.
struct MessageParams {
  NMHDR* nmhdr = nullptr;      // WM_NOTIFY
  LRESULT* result = nullptr;   // WM_NOTIFY result slot
  CDC* dc = nullptr;           // WM_CTLCOLOR*
  int ctlId = 0;               // WM_CTLCOLOR*: the control asking
  UINT ctlColorType = 0;       // CTLCOLOR_*
  HBRUSH brush = nullptr;      // WM_CTLCOLOR*: the handler's answer
  UINT sizeType = 0;           // WM_SIZE: SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED
  int cx = 0, cy = 0;          // WM_SIZE: the new client size in pixels
};

struct MessageMapEntry {
  UINT message;  // 0 ends the table
  UINT code;     // notification code (BN_CLICKED, LVN_COLUMNCLICK); 0 for others
  int id;        // control id; 0 for messages that come from no control
  void (*handler)(CTemplateDialog& dialog, MessageParams& params);
};

struct MessageMap {
  const MessageMap* (*base)();  // null at the root
  const MessageMapEntry* entries;
};

#define DECLARE_MESSAGE_MAP()                                  \
 protected:                                                    \
  static const MessageMap* GetThisMessageMap();                \
  const MessageMap* GetMessageMap() const override;            \
                                                               \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
  const MessageMap* theClass::GetThisMessageMap() {                                    \
    using ThisClass = theClass;                                                        \
    using TheBaseClass = baseClass;                                                    \
    static const MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                  \
  {0, 0, 0, nullptr}                                                       \
  }                                                                        \
  ;                                                                        \
  static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                             \
  }

// void OnXxx()
#define ON_COMMAND(id, memberFxn)                                                            \
  {WM_COMMAND, BN_CLICKED, (id), [](CTemplateDialog& d, MessageParams&) {                    \
     (static_cast<ThisClass&>(d).*(memberFxn))();                                            \
   }},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)

// void OnXxx(NMHDR* pNMHDR, LRESULT* pResult)
#define ON_NOTIFY(notifyCode, id, memberFxn)                                                 \
  {WM_NOTIFY, (notifyCode), (id), [](CTemplateDialog& d, MessageParams& p) {                 \
     (static_cast<ThisClass&>(d).*(memberFxn))(p.nmhdr, p.result);                          \
   }},

// void OnPaint()
#define ON_WM_PAINT()                                                                        \
  {WM_PAINT, 0, 0, [](CTemplateDialog& d, MessageParams&) { static_cast<ThisClass&>(d).OnPaint(); }},

// HBRUSH OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor): every control's colour request.
#define ON_WM_CTLCOLOR()                                                                     \
  {WM_CTLCOLORSTATIC, 0, 0, [](CTemplateDialog& d, MessageParams& p) {                       \
     p.brush = static_cast<ThisClass&>(d).OnCtlColor(p.dc, p.ctlId, p.ctlColorType);         \
   }},

// void OnSize(UINT nType, int cx, int cy): the client area has a new size.
#define ON_WM_SIZE()                                                                         \
  {WM_SIZE, 0, 0, [](CTemplateDialog& d, MessageParams& p) {                                 \
     static_cast<ThisClass&>(d).OnSize(p.sizeType, p.cx, p.cy);                              \
   }},

// void OnDestroy(): the window and its controls are about to go (they are still there).
#define ON_WM_DESTROY()                                                                      \
  {WM_DESTROY, 0, 0, [](CTemplateDialog& d, MessageParams&) { static_cast<ThisClass&>(d).OnDestroy(); }},
