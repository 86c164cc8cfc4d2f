// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How our own controls tell assistive technology about a change. UI thread only.
class QAccessibleEvent;

// Hands `event` to Qt's accessibility layer (which drops it while no reader listens) and to
// the observer, if one is set.
void RaiseAccessibleEvent(QAccessibleEvent& event);
// For tests, where no reader listens: sees every event our controls raise. Returns the
// previous observer; null removes it.
using AccessibleEventObserver = void (*)(QAccessibleEvent* event);
AccessibleEventObserver SetAccessibleEventObserver(AccessibleEventObserver observer);
