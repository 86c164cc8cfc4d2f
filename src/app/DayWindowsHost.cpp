// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DayWindowsHost.h"

#include <QDialog>

#include "app/VennorDlg.h"

namespace {

// Adds the menu entries for the day's three windows and opens those windows. Each open method
// creates its window when the QPointer is null, which it is at first and again once the window has
// been destroyed; otherwise it gives the open one new queries, and in both cases brings it to the
// front. CurrentDayQueries is asked on every opening, so the source and day are worked out afresh.
template <class W>
void Raise(W* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

void DayWindowsHost::AddMenuActions(QMenu& menu, QString code) {
  // Text that is no track code is cleared, so the entry carries no code and opens the window
  // without choosing a stock.
  if (!journal::IsTrackCode(code)) code.clear();
  menu.addSeparator();
  QDialog* window = m_dialog.Window();
  // The lambda holds its own copy of `code`, as it runs after this call has returned.
  QAction* track = menu.addAction(code.isEmpty() ? QStringLiteral("今日轨迹…") : QStringLiteral("今日轨迹 %1").arg(code),
                                  window, [this, code] { OpenTrackWindow(code); });
  track->setObjectName(QStringLiteral("dayTrackAction"));
  menu.addAction(QStringLiteral("今日提醒"), window, [this] { OpenAlertsWindow(); })->setObjectName(QStringLiteral("dayAlertsAction"));
  menu.addAction(QStringLiteral("今日市场"), window, [this] { OpenMarketWindow(); })->setObjectName(QStringLiteral("dayMarketAction"));
}

TrackWindow* DayWindowsHost::OpenTrackWindow(const QString& code, const QString& name) {
  if (!m_trackWindow) m_trackWindow = new TrackWindow(CurrentDayQueries().track, m_dialog.Window());
  else m_trackWindow->UseQueries(CurrentDayQueries());  // today's, should the day have moved on
  if (!code.isEmpty()) m_trackWindow->ShowCode(code, name.isEmpty() ? m_dialog.Lists().NameInLists(code) : name);
  Raise(m_trackWindow.data());
  return m_trackWindow;
}

AlertsWindow* DayWindowsHost::OpenAlertsWindow() {
  if (!m_alertsWindow) {
    // The stock's row in its list, and the main window in front; nothing when it has left.
    const auto choose = [this](const QString& code, std::int32_t listId) {
      // List ids count from 1000: 1002 gives slot 2, while 999 gives -1 and is refused before
      // kFeedLists is indexed.
      const int slot = listId - 1000;
      if (slot >= 0 && slot < kFeedListCount && m_dialog.Lists().SelectStock(kFeedLists[slot], code)) m_dialog.RaiseWindow();
    };
    m_alertsWindow = new AlertsWindow(CurrentDayQueries().alerts, choose, m_dialog.Window());
  } else {
    m_alertsWindow->UseQueries(CurrentDayQueries());
    // Refreshed only after the queries are replaced, so it reads through the new ones.
    m_alertsWindow->Refresh();
  }
  Raise(m_alertsWindow.data());
  return m_alertsWindow;
}

MarketWindow* DayWindowsHost::OpenMarketWindow() {
  if (!m_marketWindow) {
    m_marketWindow = new MarketWindow(CurrentDayQueries().market, m_dialog.Window());
  } else {
    m_marketWindow->UseQueries(CurrentDayQueries());
    m_marketWindow->Refresh();
  }
  Raise(m_marketWindow.data());
  return m_marketWindow;
}

DayQueries DayWindowsHost::CurrentDayQueries() const {
  // Queries given through SetDayQueries win over both a replay and the live journal.
  if (m_dayQueries) return *m_dayQueries;
  const WindowSession& run = m_dialog.SessionPart();
  if (const WindowSession::Replay* replay = run.Played()) return JournalDayQueries(replay->path, replay->day);  // the day it plays
  Session* session = run.Current();
  // Without a session, or with one that has no journal, the default path is read.
  const QString path = session && session->FrameJournal() ? session->FrameJournal()->Options().path
                                                           : journal::DefaultJournalPath();
  // The exchange's day now: a window shows the day it was opened for.
  return JournalDayQueries(path, journal::DayOf(m_dialog.Clock().NowMs()));
}
