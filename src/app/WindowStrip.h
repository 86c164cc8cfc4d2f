// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's status strip as it is shown: the label below the template's controls, its
// one-second tick, the lists' stale marks and the status labels' staleness. StatusStrip.h and
// ReplayStrip.h work out the text; this part shows it and follows the clock.
//
// Thread contract: UI thread only, except where a member says otherwise.
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <cstdint>

#include "app/StatusStrip.h"

class CVennorDlg;

class WindowStrip {
 public:
  // UI thread. `dialog` owns the strip and outlives it.
  explicit WindowStrip(CVennorDlg& dialog) : m_dialog(dialog) {}

  // UI thread, when the window is built: the label one line below the template's controls
  // (the window grows by its height), and the tick that refreshes it every second.
  void Add();
  // UI thread, first in the teardown: no tick after this.
  void StopTick();
  // The label, or null before Add and once the window is gone. UI thread.
  QLabel* Label() const { return m_strip; }
  // UI thread, on a resize: the label takes `rect`, its text elided at the new width.
  void Place(const QRect& rect);

  // What the strip shows now (its label may elide it). UI thread only.
  StripView View() const { return m_stripView; }
  // Works the strip and the lists' stale mark out again at once (the tick does it every
  // second, from the window's clock). UI thread only.
  void Refresh();
  // The overview sources whose labels are drawn stale (SourceBit each); 0 before there is a
  // session. Any thread.
  unsigned StaleSources() const;
  // Repaints the status labels whose source has become stale or current since the last
  // call, and tells assistive technology (the tick does it every second). UI thread only.
  void RefreshLabelStaleness();
  // Login stopped for want of settings: the strip says why until the workers start. UI thread.
  void SetLoginStopped(bool stopped) { m_loginStopped = stopped; }
  // The strip's colours for what it shows, in the window's look. UI thread.
  void ColorStrip();

 private:
  void RefreshReplayStrip();
  void ShowStripText(const QString& text);
  // Marks the five lists stale as the strip's view starts saying so; clears them when it
  // stops, unless the feed has connected again since: then each list stays marked until
  // the renderer draws its first frame.
  void ShowListsStale(const StripView& view, const FeedStatus& feed);

  CVennorDlg& m_dialog;
  bool m_loginStopped = false;
  StripView m_stripView;
  bool m_listsStale = false;              // the strip's view said so at the last refresh
  std::int64_t m_feedActivityMs = -1;     // the feed's last frame or connect the strip has seen
  std::int64_t m_feedQuietSinceMs = 0;    // the clock's steady time when the strip saw it change
  std::int64_t m_staleConnectedAtMs = 0;  // the feed's connection when the lists were marked
  unsigned m_staleSourcesShown = 0;       // StaleSources() at the last RefreshLabelStaleness
  QPointer<QLabel> m_strip;               // the label belongs to the window
  QPointer<QTimer> m_stripTimer;
};
