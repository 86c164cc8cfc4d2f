// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowStrip.h"

#include <QAccessible>
#include <QDialog>
#include <algorithm>

#include "app/ControlMap.h"
#include "app/ReplayStrip.h"
#include "app/VennorDlg.h"
#include "platform/qt/AccessibleEvents.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/PlainText.h"
#include "trend/Theme.h"

void WindowStrip::Add() {
  // One line below the template's controls: the window grows by its height, nothing of the
  // template moves.
  QDialog* window = m_dialog.Window();
  m_strip = NewPlainLabel(QString(), m_dialog.Client());  // it quotes names, notices and servers
  m_strip->setObjectName(QStringLiteral("statusStrip"));
  m_strip->setAccessibleName(QStringLiteral("连接状态"));
  QFont font = window->font();
  EnsureCjkFallback(font);
  m_strip->setFont(font);
  m_strip->setAutoFillBackground(true);
  m_strip->setContentsMargins(6, 0, 6, 0);
  const int height = m_strip->fontMetrics().height() + 6;
  const QSize client = m_dialog.TemplateSize();
  m_strip->setGeometry(0, client.height(), client.width(), height);
  m_dialog.MakeResizable(QSize(client.width(), client.height() + height));
  m_stripTimer = new QTimer(window);
  m_stripTimer->setInterval(1000);
  QObject::connect(m_stripTimer, &QTimer::timeout, m_strip, [this] {
    Refresh();
    RefreshLabelStaleness();
  });
  m_stripTimer->start();
  Refresh();
}

void WindowStrip::StopTick() {
  if (m_stripTimer) m_stripTimer->stop();
}

void WindowStrip::Place(const QRect& rect) {
  if (!m_strip) return;
  m_strip->setGeometry(rect);
  if (!m_stripView.text.isEmpty()) ShowStripText(m_stripView.text);  // elided at the new width
}

unsigned WindowStrip::StaleSources() const {
  Session* session = m_dialog.SessionPart().Current();
  return session ? session->Overview().StaleSources() : 0;
}

void WindowStrip::RefreshLabelStaleness() {
  const unsigned stale = StaleSources();
  const unsigned changed = stale ^ m_staleSourcesShown;
  if (changed == 0) return;
  m_staleSourcesShown = stale;
  // The text of such a label stays as it is; only its colour and description change.
  for (int l = 0; l < kStatusLabelCount; ++l) {
    const auto label = static_cast<StatusLabel>(l);
    if ((changed & SourceBit(SourceOf(label))) == 0) continue;
    QWidget* control = m_dialog.GetDlgItem(ControlIdOf(label));
    if (control == nullptr) continue;
    control->update();
    QAccessibleEvent event(control, QAccessible::DescriptionChanged);
    RaiseAccessibleEvent(event);
  }
}

void WindowStrip::Refresh() {
  const WindowSession& run = m_dialog.SessionPart();
  if (run.Replaying()) return RefreshReplayStrip();
  ISessionClock& clock = m_dialog.Clock();
  Session* session = m_dialog.SessionPart().Current();
  StripInputs in;
  in.loggedIn = run.WorkersStarted();
  in.loginStopped = m_loginStopped && !in.loggedIn;
  if (in.loginStopped) in.settingsProblems = SettingsProblems(run.CurrentSettings());
  in.settingsPath = Settings::DefaultPath();
  in.staleAfterSeconds = run.StaleAfterSeconds();
  in.calendar = &m_dialog.Calendar();
  in.nowMs = clock.NowMs();
  if (session) {
    in.feed = session->Feed().Status();
    in.overview = session->Overview().Status();
    in.settingsProblems = session->SettingsProblemsFound();
    if (const auto journal = session->JournalStatusNow();
        journal && (journal->state == JournalState::Stopped || journal->state == JournalState::Paused)) {
      in.journalProblem = journal->problem;
      in.journalPaused = journal->state == JournalState::Paused;
    }
    in.alertSummary = run.LatestAlert();
    in.alertAtMs = run.LatestAlertAtMs();
    if (const std::int64_t activity = std::max(in.feed.lastFrameAtMs, in.feed.connectedAtMs);
        activity != m_feedActivityMs) {
      m_feedActivityMs = activity;
      m_feedQuietSinceMs = clock.SteadyMs();
    }
    if (in.feed.state == FeedState::Connected) in.steadyQuietMs = clock.SteadyMs() - m_feedQuietSinceMs;
  }
  // Worked out anew each time from the clock: a clock that jumps is followed at once.
  const StripView view = BuildStrip(in);
  ShowListsStale(view, in.feed);
  if (!m_strip || view == m_stripView) return;  // no repaint when nothing changed
  const bool warningChanged = view.warning != m_stripView.warning || m_strip->text().isEmpty();
  m_stripView = view;
  ShowStripText(view.text);
  if (warningChanged) ColorStrip();
}

void WindowStrip::ColorStrip() {
  if (!m_strip) return;
  const WindowColors& colors = ColorsOf(m_dialog.CurrentLook().theme);
  // In 浅色: dark red on pale amber reads as a warning, the normal strip is near the dialog's
  // own grey; a replay is dark blue on pale blue, so a glance tells it from the market of
  // today. A replay's failed read takes the warning's colours.
  const bool warning = m_stripView.warning;
  const bool replay = m_dialog.SessionPart().Replaying() && !warning;
  QPalette palette = m_strip->palette();
  palette.setColor(QPalette::Window, ToQColor(warning ? colors.stripWarningBk : replay ? colors.stripReplayBk : colors.stripBk));
  palette.setColor(QPalette::WindowText,
                   ToQColor(warning ? colors.stripWarningText : replay ? colors.stripReplayText : colors.stripText));
  m_strip->setPalette(palette);
}

void WindowStrip::RefreshReplayStrip() {
  const WindowSession::Replay& replay = *m_dialog.SessionPart().Played();
  const StripView view = BuildReplayStrip(replay.day, replay.speed, m_dialog.SessionPart().ReplayProgressNow());
  if (!m_strip || view == m_stripView) return;
  m_stripView = view;
  ShowStripText(view.text);
  ColorStrip();
}

void WindowStrip::ShowStripText(const QString& text) {
  // One line at the window's width; what does not fit is in the tool tip and, whole, for a
  // screen reader.
  const int room = m_strip->contentsRect().width();
  m_strip->setText(m_strip->fontMetrics().elidedText(text, Qt::ElideRight, room));
  SetPlainToolTip(m_strip, text);
  m_strip->setAccessibleDescription(text);
}

void WindowStrip::ShowListsStale(const StripView& view, const FeedStatus& feed) {
  if (view.listsStale && !m_listsStale) {
    for (IListCtrl* list : m_dialog.ListControls()) list->SetStale(true);
    m_staleConnectedAtMs = feed.connectedAtMs;
  } else if (!view.listsStale && m_listsStale && feed.connectedAtMs == m_staleConnectedAtMs) {
    // The same connection: the quiet ended or the phase excuses it, and the lists are as
    // current as the feed. After a new connection a list is current once its frame is drawn.
    for (IListCtrl* list : m_dialog.ListControls()) list->SetStale(false);
  }
  m_listsStale = view.listsStale;
}
