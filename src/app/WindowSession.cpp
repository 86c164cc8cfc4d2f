// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowSession.h"

#include <QApplication>
#include <QDialog>

#include "app/StatusStrip.h"
#include "app/VennorDlg.h"

// Makes the session on demand and turns what it reports into actions of the window: the outage
// box, the alert's urgency hint, a refreshed strip. Prepare builds the session once and hands out
// the same one afterwards, so the clock, the replay choice, the alert bus and the watch list have
// to be in place before its first call. Alerts and connection events are posted through UiInvoker
// before they touch the window. Settings saved in the dialog replace the held ones entirely while
// there is no session, and only key by key once there is one.
WindowSession::WindowSession(CVennorDlg& dialog, Settings settings, ISocketStartup& sockets)
    : m_dialog(dialog),
      m_settings(std::move(settings)),
      m_staleAfterSeconds(::StaleAfterSeconds(m_settings)),
      m_sockets(sockets) {}

WindowSession::~WindowSession() = default;

Session& WindowSession::Prepare() {
  if (!m_session) {
    IListCtrl* const (&lists)[5] = m_dialog.ListControls();
    SessionSurface surface{m_dialog.DialogPort(), m_dialog.UiInvoker(), {lists[0], lists[1], lists[2], lists[3], lists[4]}};
    SessionOptions options;
    if (m_replay) {
      // No alerts on a day gone by: no notifier either.
      options.replay.on = true;
      options.replay.path = m_replay->path;
      options.replay.day = m_replay->day;
      options.replay.speed = m_replay->speed;
      options.replay.progress = [this](const ReplayProgress& progress) { OnReplayProgress(progress); };
    } else {
      // The notifier is made before the options take its bare pointer, and this object keeps it
      // for the session.
      m_notifier = std::make_unique<DesktopNotifier>(m_alertBus ? *m_alertBus : QDBusConnection::sessionBus());
      m_notifier->SetActivated([this](const QString& code, int list) {
        m_dialog.RaiseWindow();
        // `list` indexes kFeedLists, hence the range check; a value outside it still raises the
        // window but selects nothing.
        if (list >= 0 && list < kFeedListCount) m_dialog.Lists().SelectStock(kFeedLists[list], code);
      });
      options.alerts.on = true;
      options.alerts.notifier = m_notifier.get();
      // The phases in which the strip calls a quiet feed a fault: the market trades then.
      options.alerts.tradingNow = [calendar = &m_dialog.Calendar()](std::int64_t utcMs) {
        return QuietFeedIsWarning(calendar->PhaseAt(utcMs));
      };
      // The pointer is taken now, not at each alert: if the lists are not set up yet it is null,
      // and this session then treats every stock as unwatched.
      options.alerts.watched = [watch = m_dialog.Lists().Watch()](const QString& code) {
        return watch && watch->Contains(code);
      };
      options.alerts.onAlert = [this](const Alert& alert) {
        // Copies of the summary and time travel with the posted call, since the alert is only a
        // reference here.
        m_dialog.UiInvoker().Post([this, summary = alert.summary, at = alert.atMs] { OnAlert(summary, at); });
      };
    }
    m_session = std::make_unique<Session>(m_settings, surface, m_sockets, static_cast<ISessionEvents*>(this),
                                          m_dialog.Clock(), std::move(options));
  }
  return *m_session;
}

std::optional<JournalStatus> WindowSession::JournalStatusNow() const {
  if (!m_session) return std::nullopt;
  return m_session->JournalStatusNow();
}

// Changes the window's state directly, without Post, so it has to be called on the UI thread.
void WindowSession::OnReplayProgress(const ReplayProgress& progress) {
  m_replayProgress = progress;
  m_dialog.Strip().Refresh();
  if (m_replayObserver) m_replayObserver(progress);
}

void WindowSession::ConnectFailed(const QString& message) {
  m_dialog.UiInvoker().Post([this, message] { ShowOutageBox(message); });
}

void WindowSession::OutageEnded() {
  m_dialog.UiInvoker().Post([this] { CloseOutageBox(); });
}

void WindowSession::ShowOutageBox(const QString& message) {
  // A further failure while a box is open adds no second one, and the first message stays.
  if (m_outageBox) return;
  m_outageBox = m_dialog.Presenter().Open(m_dialog.Window(), AppName(), message);
}

void WindowSession::CloseOutageBox() {
  if (m_outageBox) m_outageBox->close();
}

void WindowSession::OnAlert(const QString& summary, std::int64_t atMs) {
  m_alertSummary = summary;
  m_alertAtMs = atMs;
  m_dialog.Strip().Refresh();
  QWidget* window = m_dialog.Window();
  if (window != nullptr && !window->isActiveWindow()) {
    QApplication::alert(window);  // the urgency hint, until the trader comes to the window
    ++m_attentionRequests;
  }
}

void WindowSession::OpenSettings(std::function<void(bool saved)> closed) {
  // One settings dialog at a time: a second call brings the open one forward, and its own `closed`
  // is not kept.
  if (m_settingsDialog) {
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
    return;
  }
  QDialog* window = m_dialog.Window();
  auto* dialog = new SettingsDialog(Settings::DefaultPath(), WorkersStarted(), window, &m_dialog.Presenter());
  // QDialog emits finished before this deletion happens, so the handler below can still ask the
  // dialog what was saved and changed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  m_settingsDialog = dialog;
  QObject::connect(dialog, &QDialog::finished, window, [this, dialog, closed = std::move(closed)](int) {
    const bool saved = dialog->Saved();
    if (saved) {
      // A session already running keeps its own copy; this one serves the next Login and
      // the window's own reads.
      if (!m_session) m_settings = Settings::Load();
      else {
        const Settings now = Settings::Load();
        for (const QString& key : dialog->ChangedKeys())
          if (TakesEffectWithoutLogin(key)) m_settings.Set(key, now.All().count(key) ? now.All().at(key) : QString());
      }
      // Derived from m_settings, so it is worked out again after the change and before the strip
      // refreshes.
      m_staleAfterSeconds = ::StaleAfterSeconds(m_settings);
      m_dialog.ApplyLook();
      m_dialog.Strip().ColorStrip();
      // Saved whole, nothing is left unfinished for the next Login; the strip says so now.
      if (!m_session && SettingsProblems(m_settings).isEmpty()) m_dialog.Strip().SetLoginStopped(false);
      m_dialog.Strip().Refresh();
      if (dialog->NeedsNewLogin())
        m_dialog.Presenter().Open(m_dialog.Window(), AppName(), QStringLiteral("设置已保存, 需要重新登录后生效"));
    }
    // Runs after a cancel too, with false; after a save the new settings are already in
    // m_settings, so the caller can go on with them.
    if (closed) closed(saved);
  });
  // Returns at once; the outcome arrives through the finished handler.
  dialog->open();
}
