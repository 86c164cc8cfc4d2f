// SPDX-License-Identifier: GPL-3.0-or-later
#include "surface/WindowSurface.h"

bool InlineUiInvoker::Invoke(const std::function<void()>& fn) {
  if (m_closed) return false;
  std::lock_guard lock(m_mutex);
  // Tested again because Close may have been called while this thread waited for the lock, which
  // is recursive so `fn` can call Invoke.
  if (m_closed) return false;
  fn();
  return true;
}

bool IsIndexLabel(StatusLabel label) {
  return label == StatusLabel::ShIndex || label == StatusLabel::SzIndex || label == StatusLabel::SmeIndex ||
         label == StatusLabel::GemIndex;
}
