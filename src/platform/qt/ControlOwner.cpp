// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/ControlOwner.h"

#include "platform/Log.h"

// What an owner without a window answers: no brush, so StaticControl fills nothing behind its
// text, and IDOK for a message box that is only logged.
HBRUSH IControlOwner::SendCtlColor(CDC&, int, UINT) { return nullptr; }

void IControlOwner::SendNotify(NMHDR&, LRESULT*) {}

int IControlOwner::MessageBox(const QString& text) {
  LogWarning(lcApp(), QStringLiteral("message box with no window: %1").arg(text));
  return IDOK;
}

QString IControlOwner::AccessibleDescription(int) const { return QString(); }

const Look& IControlOwner::CurrentLook() const { return kTemplateLook; }
