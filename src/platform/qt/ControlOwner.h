// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a control needs of the dialog that owns it. The controls talk to this interface
// only, so they never depend on the dialog class; CTemplateDialog implements it. Each
// operation has a default, what an owner without a window does. UI thread only.
#include <QString>

#include "platform/qt/DeviceContext.h"
#include "trend/Theme.h"
#include "platform/qt/WinDefs.h"

class IControlOwner {
 public:
  virtual ~IControlOwner() = default;

  // The colours of control `ctlId` for this paint (WM_CTLCOLORSTATIC through the message
  // map): the handler adjusts `dc` and returns the background brush. Default: `dc` as it
  // is and no brush (nothing is filled behind the text).
  virtual HBRUSH SendCtlColor(CDC& dc, int ctlId, UINT ctlColorType);
  // A notification from a control (WM_NOTIFY), such as a header click. Default: none is
  // handled.
  virtual void SendNotify(NMHDR& header, LRESULT* result);
  // A message box over the owner's window, OK only; returns IDOK. Default: the text goes
  // to the log.
  virtual int MessageBox(const QString& text);
  // What assistive technology reads as the description of control `ctlId` beyond its text
  // (asked at each query). Default: nothing.
  virtual QString AccessibleDescription(int ctlId) const;
  // The look the controls draw in (asked at each paint). Default: the template's.
  virtual const Look& CurrentLook() const;
};
