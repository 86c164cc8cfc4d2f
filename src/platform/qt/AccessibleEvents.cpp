// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/AccessibleEvents.h"

#include <QAccessible>
#include <utility>

namespace {
// Passes a raised event first to the one observer, when set, then to Qt, so an observer adds to
// the delivery and never replaces it.
AccessibleEventObserver g_observer = nullptr;  // UI thread only
}  // namespace

void RaiseAccessibleEvent(QAccessibleEvent& event) {
  if (g_observer != nullptr) g_observer(&event);
  QAccessible::updateAccessibility(&event);
}

AccessibleEventObserver SetAccessibleEventObserver(AccessibleEventObserver observer) {
  return std::exchange(g_observer, observer);
}
