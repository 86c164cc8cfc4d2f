// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Forced into vennor-benchlive when the bench is built against an older client, which lacks
// seams the bench uses. Threads: as the call it stands in for (Post: any thread).
#include <cstdio>
#include <functional>

#include "platform/qt/QtUiInvoker.h"

namespace benchcompat {

// QtUiInvoker::Post that says whether it queued `fn`: false once the window has closed.
inline bool Post(QtUiInvoker& ui, std::function<void()> fn) {
  if (ui.IsClosed()) return false;
  ui.Post(std::move(fn));
  return true;
}

// Takes what the bench hands to a seam the client lacks (the alerts' post gate) and drops it.
struct Absent {
  template <class T>
  Absent& operator=(T&&) {
    return *this;
  }
};
inline Absent postGate;

// The latency mode asked to gate the alert worker's posts, which this client cannot: no
// figures (the alerts' side-by-side reads as not measured), a clear error.
inline int NoAlertsGate() {
  std::fprintf(stderr, "vennor-benchlive latency: this client has no post gate for the alerts\n");
  return 3;
}

}  // namespace benchcompat
