#pragma once
// For tests and bench only: the window's components that a test drives directly (feeding
// frames to the receiver over a socketpair, setting the change values the colour rule reads).
// Each accessor has the thread contract of the component it returns.
#include "app/VennorDlg.h"

class CVennorDlgTestPeer {
 public:
  static FeedReceiver& Feed(CVennorDlg& dlg) { return dlg.m_feed; }
  static MarketOverview& Overview(CVennorDlg& dlg) { return dlg.m_overview; }
  // The journal the receiver records into, or null when the settings turn it off. UI thread.
  static IFrameRecorder* Journal(CVennorDlg& dlg) { return dlg.m_journal.get(); }
};
