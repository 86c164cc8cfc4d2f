// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VennorDlg.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>

#include "lists/ListSetup.h"
#include "lists/RankingSort.h"
#include "app/ControlMap.h"
#include "app/ReplayStrip.h"
#include "app/StockUrl.h"
#include "listactions/ListActions.h"
#include "platform/Log.h"
#include "platform/qt/AccessibleEvents.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/PlainText.h"
#include "res/Resources.h"
#include "trend/Theme.h"

BEGIN_MESSAGE_MAP(CVennorDlg, CTemplateDialog)
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_WM_CTLCOLOR()
  ON_NOTIFY(LVN_COLUMNCLICK, IDC_RANKING_LIST, &CVennorDlg::OnRankingColumnClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST1, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST2, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST3, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PICK_LIST4, &CVennorDlg::OnListDoubleClick)
  ON_NOTIFY(NM_DBLCLK, IDC_RANKING_LIST, &CVennorDlg::OnListDoubleClick)
  ON_BN_CLICKED(IDC_LOGIN_BUTTON, &CVennorDlg::OnLogin)
END_MESSAGE_MAP()

namespace {

// Where the room beyond the template goes. Across: the pick lists take their share of it by
// width against the ranking list (136 : 439 dialog units), the notice box grows with the
// ranking list and the login box keeps to the right edge. Down: the upper band (the ranking
// list, pick lists 1 to 3) and the lower band (the notice box, pick list 4) share it as
// their heights do (220 : 68); within the upper band the pick lists share it as theirs do
// (74 : 74 : 54). Titles move with the top of their list, keeping their place along its
// width; the status bar keeps to the bottom.
constexpr float kPickShare = 136.0f / (136 + 439);
constexpr float kUpperBand = 220.0f / (220 + 68);
constexpr float kPick2Top = kUpperBand * 74 / (74 + 74 + 54);
constexpr float kPick3Top = kUpperBand * (74 + 74) / (74 + 74 + 54);
constexpr float kPickTitleAlong = kPickShare * (37 + 55 / 2.0f - 4) / 136;                       // its centre in the list
constexpr float kRankingTitleAlong = kPickShare + (1 - kPickShare) * (301 + 42 / 2.0f - 144) / 439;

constexpr DlgItemStretch kStretch[] = {
    {IDC_PICK_LIST1, 0, 0, kPickShare, kPick2Top},
    {IDC_PICK_TITLE1, kPickTitleAlong, 0, kPickTitleAlong, 0},
    {IDC_PICK_LIST2, 0, kPick2Top, kPickShare, kPick3Top},
    {IDC_PICK_TITLE2, kPickTitleAlong, kPick2Top, kPickTitleAlong, kPick2Top},
    {IDC_PICK_LIST3, 0, kPick3Top, kPickShare, kUpperBand},
    {IDC_PICK_TITLE3, kPickTitleAlong, kPick3Top, kPickTitleAlong, kPick3Top},
    {IDC_PICK_LIST4, 0, kUpperBand, kPickShare, 1},
    {IDC_PICK_TITLE4, kPickTitleAlong, kUpperBand, kPickTitleAlong, kUpperBand},
    {IDC_RANKING_LIST, kPickShare, 0, 1, kUpperBand},
    {IDC_RANKING_TITLE, kRankingTitleAlong, 0, kRankingTitleAlong, 0},
    {IDC_NOTICE_GROUP, kPickShare, kUpperBand, 1, 1},
    {IDC_NOTICE_EDIT, kPickShare, kUpperBand, 1, 1},
    {IDC_LOGIN_GROUP, 1, kUpperBand, 1, kUpperBand},  // its boxes and button go with it
    {IDC_SH_CAPTION, 0, 1, 0, 1},      {IDC_SH_INDEX, 0, 1, 0, 1},
    {IDC_SZ_CAPTION, 0, 1, 0, 1},      {IDC_SZ_INDEX, 0, 1, 0, 1},
    {IDC_SME_CAPTION, 0, 1, 0, 1},     {IDC_SME_INDEX, 0, 1, 0, 1},
    {IDC_GEM_CAPTION, 0, 1, 0, 1},     {IDC_GEM_INDEX, 0, 1, 0, 1},
    {IDC_ADVANCE_CAPTION, 0, 1, 0, 1}, {IDC_ADVANCE_COUNT, 0, 1, 0, 1},
    {IDC_DECLINE_CAPTION, 0, 1, 0, 1}, {IDC_DECLINE_COUNT, 0, 1, 0, 1},
    {IDC_LIMITUP_CAPTION, 0, 1, 0, 1}, {IDC_LIMITUP_COUNT, 0, 1, 0, 1},
    {IDC_LIMITDOWN_CAPTION, 0, 1, 0, 1}, {IDC_LIMITDOWN_COUNT, 0, 1, 0, 1},
    {IDC_UNCHANGED_CAPTION, 0, 1, 0, 1}, {IDC_UNCHANGED_COUNT, 0, 1, 0, 1},
};

// The look the settings name.
Look LookOf(const Settings& settings) {
  static_assert(std::size(kThemeChoices) == 2 && std::size(kRiseFallChoices) == 3, "one choice for each look");
  return Look{static_cast<ThemeKind>(settings.Choice(kTheme)), static_cast<RiseFall>(settings.Choice(kRiseFallColors))};
}

// The edges of the window's frame as the window system gives them. Until it has framed the
// window (some do so only once it shows) they are unknown: the frame the style draws for a
// window inside a window is assumed, a title bar on top and thin edges.
QMargins FrameMargins(QWidget& window) {
  window.winId();  // the platform window, which knows its frame where the window system tells it early
  const QMargins known = window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
  if (!known.isNull() || window.isVisible()) return known;
  const QStyle* style = window.style();
  const int edge = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
  return QMargins(edge, style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) + edge, edge, edge);
}

}  // namespace

QFont MakeTitleFont() {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);  // the Swiss family
  // The height asks for a 16-pixel character cell; Arial's cell is 1.15 em, so its em is
  // 14 pixels. An em size keeps the look the same whatever font stands in for Arial.
  font.setPixelSize(14);
  font.setBold(true);
  EnsureCjkFallback(font);
  return font;
}

CVennorDlg::CVennorDlg(IMessagePresenter& presenter, Settings settings, ISocketStartup& sockets)
    : CTemplateDialog(*FindDialogTemplate(IDD_VENNOR_DIALOG), presenter),
      m_titleFont(MakeTitleFont()),
      m_appIcon(LoadResIcon(IDR_MAINFRAME)),
      m_accountText(QStringLiteral("你的帐号")),
      m_passwordText(QStringLiteral("你的密码")),
      m_port(*this),
      m_settings(std::move(settings)),
      m_sockets(sockets),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  m_staleAfterSeconds = StaleAfterSeconds(m_settings);
}

CVennorDlg::~CVennorDlg() {
  // Workers blocked in a call to the window return now, so stopping them cannot wait on
  // this thread (DoModal has done this already when the run ended normally).
  UiInvoker().Close();
  if (m_stripTimer) m_stripTimer->stop();
  m_session.reset();  // the stop step
  // The window goes before the members: from here on no control paints or reaches back.
  DestroyWindow();
}

Session& CVennorDlg::PrepareSession() {
  if (!m_session) {
    SessionSurface surface{m_port, UiInvoker(), {m_listControls[0], m_listControls[1], m_listControls[2],
                                                 m_listControls[3], m_listControls[4]}};
    SessionOptions options;
    if (m_replay) {
      // No alerts on a day gone by: no notifier either.
      options.replay.on = true;
      options.replay.path = m_replay->path;
      options.replay.day = m_replay->day;
      options.replay.speed = m_replay->speed;
      options.replay.progress = [this](const ReplayProgress& progress) { OnReplayProgress(progress); };
    } else {
      m_notifier = std::make_unique<DesktopNotifier>(m_alertBus ? *m_alertBus : QDBusConnection::sessionBus());
      m_notifier->SetActivated([this](const QString& code, int list) {
        RaiseWindow();
        if (list >= 0 && list < kFeedListCount) SelectStock(kFeedLists[list], code);
      });
      options.alerts.on = true;
      options.alerts.notifier = m_notifier.get();
      // The phases in which the strip calls a quiet feed a fault: the market trades then.
      options.alerts.tradingNow = [calendar = &m_calendar](std::int64_t utcMs) {
        return QuietFeedIsWarning(calendar->PhaseAt(utcMs));
      };
      options.alerts.watched = [watch = m_watchList.get()](const QString& code) { return watch && watch->Contains(code); };
      options.alerts.onAlert = [this](const Alert& alert) {
        UiInvoker().Post([this, summary = alert.summary, at = alert.atMs] { OnAlert(summary, at); });
      };
    }
    m_session = std::make_unique<Session>(m_settings, surface, m_sockets, static_cast<ISessionEvents*>(this), *m_clock,
                                          std::move(options));
  }
  return *m_session;
}

void CVennorDlg::SetReplay(const QString& path, const QString& day, double speed) {
  m_replay = Replay{path, day, speed};
}

void CVennorDlg::OnReplayProgress(const ReplayProgress& progress) {
  m_replayProgress = progress;
  RefreshStatusStrip();
  if (m_replayObserver) m_replayObserver(progress);
}

const std::atomic<float> (&CVennorDlg::IndexChanges() const)[4] {
  static const std::atomic<float> kNoChange[4] = {};
  return m_session ? m_session->Overview().IndexChange() : kNoChange;
}

int CVennorDlg::RunningWorkers() const { return m_session ? m_session->RunningWorkers() : 0; }

QString CVennorDlg::NoticeText() const {
  return m_session ? m_session->Feed().NoticeText() : QString::fromUtf16(kInitialNoticeText);
}

void CVennorDlg::ConnectFailed(const QString& message) {
  UiInvoker().Post([this, message] { ShowOutageBox(message); });
}

void CVennorDlg::OutageEnded() {
  UiInvoker().Post([this] { CloseOutageBox(); });
}

void CVennorDlg::ShowOutageBox(const QString& message) {
  if (m_outageBox) return;
  m_outageBox = Presenter().Open(Window(), AppName(), message);
}

void CVennorDlg::CloseOutageBox() {
  if (m_outageBox) m_outageBox->close();
}

CXListCtrl* CVennorDlg::ListControl(int id) {
  switch (id) {
    case IDC_PICK_LIST1: return &m_pickList1;
    case IDC_PICK_LIST2: return &m_pickList2;
    case IDC_PICK_LIST3: return &m_pickList3;
    case IDC_PICK_LIST4: return &m_pickList4;
    case IDC_RANKING_LIST: return &m_rankingList;
    default: return nullptr;
  }
}

ListActions* CVennorDlg::Actions(FeedList which) const {
  return m_listActions[static_cast<std::size_t>(which)].data();
}

void CVennorDlg::DoDataExchange(CDataExchange* pDX) {
  CTemplateDialog::DoDataExchange(pDX);
  // The notice text goes into the box only: the receive thread appends to it while the
  // window runs, so the closing transfer must not write it back.
  if (!pDX->m_bSaveAndValidate) {
    QString notice = NoticeText();
    DDX_Text(pDX, IDC_NOTICE_EDIT, notice);
  }
  DDX_Text(pDX, IDC_ACCOUNT_EDIT, m_accountText);
  DDX_Text(pDX, IDC_PASSWORD_EDIT, m_passwordText);
}

bool CVennorDlg::OnInitDialog() {
  CTemplateDialog::OnInitDialog();
  SetIcon(m_appIcon, true);
  SetIcon(m_appIcon, false);
  // No run-time locale to select: every conversion names its encoding (GBK for the
  // code-name file); none depends on a process-wide setting.
  m_watchList = std::make_unique<WatchList>(m_watchListPath);
  SetLook(LookOf(m_settings));
  for (FeedList which : kFeedLists) {
    CXListCtrl& list = *ListControl(ControlIdOf(which));
    list.SubclassDlgItem(ControlIdOf(which), this);
    SetUpList(list, which);
    // The code names a row's stock: the selection follows it, 复制代码 copies it, the watch
    // list marks by it.
    const ListColumns columns = ColumnsOf(which);
    list.View()->SetKeyColumn(columns.code);
    list.SetRowMark(columns.code, [watch = m_watchList.get()](const QString& code) { return watch->Contains(code); },
                    QStringLiteral("自选"));
    auto* actions = new ListActions(*list.View(), columns.code, *this);
    m_listActions[static_cast<std::size_t>(which)] = actions;
    list.View()->SetMenuHook([this, actions, columns](QMenu& menu, const ListViewWidget::MenuContext& context) {
      actions->AddEntries(menu, context);
      AddStockMenuActions(menu, context.row >= 0 ? context.shown->GetItemText(context.row, columns.code) : QString());
      AddContextMenuActions(menu);
    });
    list.View()->SetHeaderMenuHook([this](QMenu& menu) { AddContextMenuActions(menu); });
  }
  QObject::connect(m_watchList.get(), &WatchList::Changed, Window(), [this] {
    for (IListCtrl* list : m_listControls) static_cast<CXListCtrl*>(list)->RowMarksChanged();
  });
  AddStatusStrip();
  NameControlsForAssistiveTechnology();
  auto* settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), Window());
  QObject::connect(settingsKey, &QShortcut::activated, Window(), [this] { OpenSettings(); });
  // Ctrl++ too: where = needs Shift, the same key gives +.
  const std::pair<QKeyCombination, int> zoomKeys[] = {
      {Qt::CTRL | Qt::Key_Equal, 1}, {Qt::CTRL | Qt::Key_Plus, 1}, {Qt::CTRL | Qt::Key_Minus, -1}, {Qt::CTRL | Qt::Key_0, 0}};
  for (const auto& [key, steps] : zoomKeys) {
    auto* shortcut = new QShortcut(QKeySequence(key), Window());
    QObject::connect(shortcut, &QShortcut::activated, Window(), [this, steps = steps] { StepListZoom(steps); });
  }
  if (!m_statePath.isEmpty()) {
    std::array<int, kFeedListCount> columnCounts{};
    for (FeedList which : kFeedLists) columnCounts[static_cast<std::size_t>(which)] = ListControl(ControlIdOf(which))->GetColumnCount();
    QString problem;
    const WindowState state = ReadWindowState(m_statePath, columnCounts, &problem);
    if (!problem.isEmpty())
      LogWarning(lcApp(), QStringLiteral("window state %1 ignored: %2").arg(m_statePath, problem));
    ApplyState(state);
  }
  if (m_replay) {
    // A replay has nothing to log in to; it plays from the start.
    GetDlgItem(IDC_LOGIN_BUTTON)->setEnabled(false);
    SetPlainWindowTitle(Window(), QStringLiteral("%1 - 回放 %2 %3").arg(Window()->windowTitle(), m_replay->day,
                                                                           ReplaySpeedText(m_replay->speed)));
    PrepareSession().Start();
    RefreshStatusStrip();
  }
  return true;
}

QList<int> CVennorDlg::ColumnWidths(FeedList which) const {
  const auto* list = static_cast<const CXListCtrl*>(m_listControls[static_cast<std::size_t>(which)]);
  if (const ListViewWidget* view = list->View()) return view->ColumnWidths();
  QList<int> widths;
  for (const ListCtrlModel::Column& column : list->Columns()) widths.append(column.width);
  return widths;
}

bool CVennorDlg::SetColumnWidths(FeedList which, const QList<int>& widths) {
  auto* list = static_cast<CXListCtrl*>(m_listControls[static_cast<std::size_t>(which)]);
  if (list->View() == nullptr || widths.size() != list->GetColumnCount()) return false;
  for (int w : widths)
    if (w < 0 || w > kMaxColumnWidth) return false;
  list->View()->SetColumnWidths(widths);
  return true;
}

WindowState CVennorDlg::StateNow() const {
  WindowState state;
  if (const QDialog* window = Window()) {
    state.geometry = window->normalGeometry();
    state.maximised = window->isMaximized();
  }
  // No held sort is kept as the server's order (序号 ascending).
  state.sortColumn = m_rankingSort.Sorted() ? m_rankingSort.SortColumn() : 0;
  state.sortAscending = m_rankingSort.Sorted() ? m_rankingSort.Ascending() : true;
  for (FeedList which : kFeedLists) {
    const auto i = static_cast<std::size_t>(which);
    if (const ListViewWidget* view = static_cast<const CXListCtrl*>(m_listControls[i])->View()) {
      state.columnWidths[i] = view->DraggedWidths();
      state.columnOrder[i] = view->ColumnOrder();
      state.hiddenColumns[i] = view->HiddenColumns();
    }
  }
  state.listZoom = m_listZoom;
  return state;
}

void CVennorDlg::ApplyState(const WindowState& state) {
  QDialog* window = Window();
  if (window == nullptr) return;
  if (!state.geometry.isEmpty()) {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    window->setGeometry(PlaceOnScreens(state.geometry, FrameMargins(*window), screens));
  }
  if (state.maximised) window->setWindowState(window->windowState() | Qt::WindowMaximized);
  // A run that never clicked a heading left the list in the server's order.
  if (state.sortColumn != 0 || !state.sortAscending) SetRankingSort(state.sortColumn, state.sortAscending);
  for (FeedList which : kFeedLists) {
    const auto i = static_cast<std::size_t>(which);
    if (!state.columnWidths[i].isEmpty()) SetColumnWidths(which, state.columnWidths[i]);
    ListViewWidget* view = static_cast<CXListCtrl*>(m_listControls[i])->View();
    if (view == nullptr) continue;
    if (!state.columnOrder[i].isEmpty()) view->SetColumnOrder(state.columnOrder[i]);
    for (int column : state.hiddenColumns[i]) view->SetColumnHidden(column, true);
  }
  SetListZoom(state.listZoom);
}

bool CVennorDlg::SetListZoom(int percent) {
  if (std::find(std::begin(kListZoomSteps), std::end(kListZoomSteps), percent) == std::end(kListZoomSteps)) return false;
  if (percent == m_listZoom) return true;
  m_listZoom = percent;
  for (IListCtrl* list : m_listControls)
    if (ListViewWidget* view = static_cast<CXListCtrl*>(list)->View()) view->SetTextZoom(percent);
  return true;
}

void CVennorDlg::StepListZoom(int steps) {
  if (steps == 0) {
    SetListZoom(100);
    return;
  }
  const auto* at = std::find(std::begin(kListZoomSteps), std::end(kListZoomSteps), m_listZoom);
  const auto index = std::clamp<std::ptrdiff_t>(at - std::begin(kListZoomSteps) + steps, 0, std::size(kListZoomSteps) - 1);
  SetListZoom(kListZoomSteps[index]);
}

void CVennorDlg::RestoreDefaultLayout() {
  for (IListCtrl* list : m_listControls)
    if (ListViewWidget* view = static_cast<CXListCtrl*>(list)->View()) view->ResetColumns();
  QDialog* window = Window();
  if (window == nullptr) return;
  // The size the window opens at, centred on the screen it is on.
  window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
  window->resize(window->minimumSize());
  if (const QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    const QMargins frame = FrameMargins(*window);
    QRect placed(QPoint(), window->size());
    placed.moveCenter(area.center() + QPoint((frame.left() - frame.right()) / 2, (frame.top() - frame.bottom()) / 2));
    window->setGeometry(PlaceOnScreens(placed, frame, {area}));
  }
}

void CVennorDlg::OnDestroy() {
  // A window that never showed has no place of its own to keep: the last one stays.
  if (m_statePath.isEmpty() || Window()->windowHandle() == nullptr) return;
  QString problem;
  if (!WriteWindowState(m_statePath, StateNow(), &problem))
    LogWarning(lcApp(), QStringLiteral("cannot keep the window state in %1: %2").arg(m_statePath, problem));
}

void CVennorDlg::NameControlsForAssistiveTechnology() {
  // The captions beside the boxes are statics of their own, which a reader does not link to
  // the boxes; each list is named by its title.
  GetDlgItem(IDC_ACCOUNT_EDIT)->setAccessibleName(QStringLiteral("帐号"));
  GetDlgItem(IDC_PASSWORD_EDIT)->setAccessibleName(QStringLiteral("密码"));
  GetDlgItem(IDC_NOTICE_EDIT)->setAccessibleName(GetDlgItemText(IDC_NOTICE_GROUP));
  for (FeedList which : kFeedLists) GetDlgItem(ControlIdOf(which))->setAccessibleName(GetDlgItemText(TitleIdOf(which)));
}

QString CVennorDlg::AccessibleDescription(int ctlId) const {
  QString description = LabelTrendWord(ctlId, IndexChanges());
  if (LabelStale(ctlId, StaleSources()))
    description += (description.isEmpty() ? QString() : QStringLiteral("，")) + QStringLiteral("数据已过时");
  return description;
}

unsigned CVennorDlg::StaleSources() const { return m_session ? m_session->Overview().StaleSources() : 0; }

void CVennorDlg::RefreshLabelStaleness() {
  const unsigned stale = StaleSources();
  const unsigned changed = stale ^ m_staleSourcesShown;
  if (changed == 0) return;
  m_staleSourcesShown = stale;
  // The text of such a label stays as it is; only its colour and description change.
  for (int l = 0; l < kStatusLabelCount; ++l) {
    const auto label = static_cast<StatusLabel>(l);
    if ((changed & SourceBit(SourceOf(label))) == 0) continue;
    QWidget* control = GetDlgItem(ControlIdOf(label));
    if (control == nullptr) continue;
    control->update();
    QAccessibleEvent event(control, QAccessible::DescriptionChanged);
    RaiseAccessibleEvent(event);
  }
}

void CVennorDlg::AddStatusStrip() {
  // One line below the template's controls: the window grows by its height, nothing of the
  // template moves.
  QDialog* window = Window();
  m_strip = NewPlainLabel(QString(), Client());  // it quotes names, notices and servers
  m_strip->setObjectName(QStringLiteral("statusStrip"));
  m_strip->setAccessibleName(QStringLiteral("连接状态"));
  QFont font = window->font();
  EnsureCjkFallback(font);
  m_strip->setFont(font);
  m_strip->setAutoFillBackground(true);
  m_strip->setContentsMargins(6, 0, 6, 0);
  const int height = m_strip->fontMetrics().height() + 6;
  const QSize client = TemplateSize();
  m_strip->setGeometry(0, client.height(), client.width(), height);
  MakeResizable(QSize(client.width(), client.height() + height));
  m_stripTimer = new QTimer(window);
  m_stripTimer->setInterval(1000);
  QObject::connect(m_stripTimer, &QTimer::timeout, m_strip, [this] {
    RefreshStatusStrip();
    RefreshLabelStaleness();
  });
  m_stripTimer->start();
  RefreshStatusStrip();
}

void CVennorDlg::RefreshStatusStrip() {
  if (m_replay) return RefreshReplayStrip();
  StripInputs in;
  in.loggedIn = WorkersStarted();
  in.loginStopped = m_loginStopped && !in.loggedIn;
  if (in.loginStopped) in.settingsProblems = SettingsProblems(m_settings);
  in.settingsPath = Settings::DefaultPath();
  in.staleAfterSeconds = m_staleAfterSeconds;
  in.calendar = &m_calendar;
  in.nowMs = m_clock->NowMs();
  if (m_session) {
    in.feed = m_session->Feed().Status();
    in.overview = m_session->Overview().Status();
    in.settingsProblems = m_session->SettingsProblemsFound();
    if (const auto journal = m_session->JournalStatusNow();
        journal && (journal->state == JournalState::Stopped || journal->state == JournalState::Paused)) {
      in.journalProblem = journal->problem;
      in.journalPaused = journal->state == JournalState::Paused;
    }
    in.alertSummary = m_alertSummary;
    in.alertAtMs = m_alertAtMs;
    if (const std::int64_t activity = std::max(in.feed.lastFrameAtMs, in.feed.connectedAtMs);
        activity != m_feedActivityMs) {
      m_feedActivityMs = activity;
      m_feedQuietSinceMs = m_clock->SteadyMs();
    }
    if (in.feed.state == FeedState::Connected) in.steadyQuietMs = m_clock->SteadyMs() - m_feedQuietSinceMs;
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

void CVennorDlg::ColorStrip() {
  if (!m_strip) return;
  const WindowColors& colors = ColorsOf(CurrentLook().theme);
  // In 浅色: dark red on pale amber reads as a warning, the normal strip is near the dialog's
  // own grey; a replay is dark blue on pale blue, so a glance tells it from the market of
  // today. A replay's failed read takes the warning's colours.
  const bool warning = m_stripView.warning;
  const bool replay = m_replay.has_value() && !warning;
  QPalette palette = m_strip->palette();
  palette.setColor(QPalette::Window, ToQColor(warning ? colors.stripWarningBk : replay ? colors.stripReplayBk : colors.stripBk));
  palette.setColor(QPalette::WindowText,
                   ToQColor(warning ? colors.stripWarningText : replay ? colors.stripReplayText : colors.stripText));
  m_strip->setPalette(palette);
}

void CVennorDlg::RefreshReplayStrip() {
  const StripView view = BuildReplayStrip(m_replay->day, m_replay->speed, m_replayProgress);
  if (!m_strip || view == m_stripView) return;
  m_stripView = view;
  ShowStripText(view.text);
  ColorStrip();
}

void CVennorDlg::ShowStripText(const QString& text) {
  // One line at the window's width; what does not fit is in the tool tip and, whole, for a
  // screen reader.
  const int room = m_strip->contentsRect().width();
  m_strip->setText(m_strip->fontMetrics().elidedText(text, Qt::ElideRight, room));
  SetPlainToolTip(m_strip, text);
  m_strip->setAccessibleDescription(text);
}

void CVennorDlg::ShowListsStale(const StripView& view, const FeedStatus& feed) {
  if (view.listsStale && !m_listsStale) {
    for (IListCtrl* list : m_listControls) list->SetStale(true);
    m_staleConnectedAtMs = feed.connectedAtMs;
  } else if (!view.listsStale && m_listsStale && feed.connectedAtMs == m_staleConnectedAtMs) {
    // The same connection: the quiet ended or the phase excuses it, and the lists are as
    // current as the feed. After a new connection a list is current once its frame is drawn.
    for (IListCtrl* list : m_listControls) list->SetStale(false);
  }
  m_listsStale = view.listsStale;
}

void CVennorDlg::OnSize(UINT nType, int cx, int cy) {
  if (nType == SIZE_MINIMIZED || !m_strip) return;
  const QSize base = TemplateSize();
  const int stripHeight = m_strip->height();
  LayOutControls(kStretch, QSize(cx - base.width(), cy - stripHeight - base.height()));
  m_strip->setGeometry(0, std::max(base.height(), cy - stripHeight), std::max(base.width(), cx), stripHeight);
  if (!m_stripView.text.isEmpty()) ShowStripText(m_stripView.text);  // elided at the new width
}

void CVennorDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    dc.EraseBackground();
    const QRect rect = dc.ClientRect();
    const int x = (rect.width() - kIconCx + 1) / 2;
    const int y = (rect.height() - kIconCy + 1) / 2;
    dc.DrawIcon(x, y, m_appIcon);
  } else {
    CTemplateDialog::OnPaint();
  }
}

HBRUSH CVennorDlg::OnCtlColor(CDC* pDC, int ctlId, UINT nCtlColor) {
  const HBRUSH brush = CTemplateDialog::OnCtlColor(pDC, ctlId, nCtlColor);
  if (IsListTitle(ctlId)) {
    pDC->SetBkMode(TRANSPARENT);
    pDC->SelectObject(&m_titleFont);
  }
  if (const auto color = LabelTextColor(ctlId, IndexChanges(), StaleSources(), CurrentLook())) pDC->SetTextColor(*color);
  pDC->SetTextMark(LabelMark(ctlId, IndexChanges(), CurrentLook()));
  return brush;
}

void CVennorDlg::OnRankingColumnClick(NMHDR* pNMHDR, LRESULT* pResult) {
  const auto* notify = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
  *pResult = m_rankingSort.Click(notify->iSubItem);
  ShowRankingSort();
}

void CVennorDlg::ShowRankingSort() {
  // The list keeps the server's order, which frames write; its view holds the sort.
  const int column = m_rankingSort.Sorted() ? m_rankingSort.SortColumn() : -1;
  m_rankingList.Shown().SortBy(column, m_rankingSort.Ascending(), [column](const QString& a, const QString& b) {
    return RankingTextBefore(column, a, b);
  });
  if (ListViewWidget* view = m_rankingList.View()) view->SetSortArrow(column, m_rankingSort.Ascending());
}

bool CVennorDlg::SetRankingSort(int column, bool ascending) {
  if (column >= m_rankingList.GetColumnCount() || !m_rankingSort.SetState(column, ascending, true)) return false;
  ShowRankingSort();
  return true;
}

void CVennorDlg::OnListDoubleClick(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  CXListCtrl* list = ListControl(static_cast<int>(pNMHDR->idFrom));
  if (list == nullptr || list->View() == nullptr) return;
  const QString tmpl = m_settings.Value(kStockUrlTemplate);
  if (tmpl.isEmpty()) return;  // no setting, no action
  // The stock the user double-clicked, even if a frame moved it out of that row meanwhile.
  const QString code = list->View()->DoubleClickedKey();
  QString refusal;
  const std::optional<QUrl> url = StockUrl(tmpl, code, &refusal);
  if (!url) {
    LogWarning(lcApp(), refusal);
    return;
  }
  if (!m_openUrl(*url)) LogWarning(lcApp(), QStringLiteral("the desktop could not open %1").arg(url->toString()));
}

std::optional<JournalStatus> CVennorDlg::JournalStatusNow() const {
  if (!m_session) return std::nullopt;
  return m_session->JournalStatusNow();
}

void CVennorDlg::OnLogin() {
  if (WorkersStarted() || m_settingsDialog) return;  // once per run of the program
  if (!m_loginAskedForSettings && m_settings.Value(kFeedServerAddress).isEmpty()) {
    // Nowhere to connect to: the settings window first, and Login goes on with what it saved.
    m_loginAskedForSettings = true;
    OpenSettings([this](bool saved) {
      if (saved) {
        StartLogin();
      } else {
        m_loginStopped = true;
        LogWarning(lcApp(), QStringLiteral("Login stopped: the settings window was closed without saving"));
        RefreshStatusStrip();
      }
    });
    return;
  }
  StartLogin();
}

void CVennorDlg::StartLogin() {
  if (WorkersStarted()) return;
  m_loginStopped = false;
  PrepareSession().Start();  // the first connect is the receive worker's: no wait here
  // Once per run: the button shows that it was pressed.
  QWidget* login = GetDlgItem(IDC_LOGIN_BUTTON);
  login->setEnabled(false);
  login->setToolTip(QStringLiteral("已登录"));
  login->setAccessibleDescription(QStringLiteral("已登录"));
  RefreshStatusStrip();
}

void CVennorDlg::AddContextMenuActions(QMenu& menu) {
  menu.addSeparator();
  menu.addAction(QStringLiteral("恢复默认布局"), Window(), [this] { RestoreDefaultLayout(); })
      ->setObjectName(QStringLiteral("restoreLayoutAction"));
  QAction* settings = menu.addAction(QStringLiteral("设置…"), Window(), [this] { OpenSettings(); });
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));  // shown only: the window's shortcut acts
}

void CVennorDlg::AddStockMenuActions(QMenu& menu, const QString& code) {
  menu.addSeparator();
  const bool stock = m_watchList && IsStockCode(code);
  const bool watched = stock && m_watchList->Contains(code);
  menu.addAction(QStringLiteral("加入自选"), Window(), [this, code] { ChangeWatchList(code, true); })->setEnabled(stock && !watched);
  menu.addAction(QStringLiteral("移出自选"), Window(), [this, code] { ChangeWatchList(code, false); })->setEnabled(watched);
  AddDayMenuActions(menu, code);
}

void CVennorDlg::ChangeWatchList(const QString& code, bool add) {
  if (!m_watchList) return;
  if (add ? m_watchList->Add(code) : m_watchList->Remove(code)) return;  // the marks follow its Changed
  MessageBox(QStringLiteral("无法修改自选列表 %1：%2").arg(m_watchList->Path(), m_watchList->Problem()));
}

void CVennorDlg::OnAlert(const QString& summary, std::int64_t atMs) {
  m_alertSummary = summary;
  m_alertAtMs = atMs;
  RefreshStatusStrip();
  QWidget* window = Window();
  if (window != nullptr && !window->isActiveWindow()) {
    QApplication::alert(window);  // the urgency hint, until the trader comes to the window
    ++m_attentionRequests;
  }
}

void CVennorDlg::RaiseWindow() {
  QWidget* window = Window();
  if (window == nullptr) return;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

bool CVennorDlg::SelectStock(FeedList which, const QString& code) {
  CXListCtrl* list = ListControl(ControlIdOf(which));
  ListViewWidget* view = list != nullptr ? list->View() : nullptr;
  if (view == nullptr || code.isEmpty()) return false;
  const int codeColumn = ColumnsOf(which).code;
  for (int r = 0; r < list->GetItemCount(); ++r) {
    if (list->GetItemText(r, codeColumn) != code) continue;
    const int shown = view->ShownRow(r);
    view->setFocus(Qt::OtherFocusReason);  // lists without LVS_SHOWSELALWAYS show it only so
    view->SetSelectedRow(shown);
    view->scrollTo(view->model()->index(shown, 0));
    return true;
  }
  return false;
}

void CVennorDlg::OpenSettings(std::function<void(bool saved)> closed) {
  if (m_settingsDialog) {
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
    return;
  }
  auto* dialog = new SettingsDialog(Settings::DefaultPath(), WorkersStarted(), Window(), &Presenter());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  m_settingsDialog = dialog;
  QObject::connect(dialog, &QDialog::finished, Window(), [this, dialog, closed = std::move(closed)](int) {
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
      m_staleAfterSeconds = StaleAfterSeconds(m_settings);
      SetLook(LookOf(m_settings));
      ColorStrip();
      // Saved whole, nothing is left unfinished for the next Login; the strip says so now.
      if (!m_session && SettingsProblems(m_settings).isEmpty()) m_loginStopped = false;
      RefreshStatusStrip();
      if (dialog->NeedsNewLogin()) Presenter().Open(Window(), AppName(), QStringLiteral("设置已保存, 需要重新登录后生效"));
    }
    if (closed) closed(saved);
  });
  dialog->open();
}

void CVennorDlg::AddDayMenuActions(QMenu& menu, QString code) {
  if (!journal::IsTrackCode(code)) code.clear();
  menu.addSeparator();
  QAction* track = menu.addAction(code.isEmpty() ? QStringLiteral("今日轨迹…") : QStringLiteral("今日轨迹 %1").arg(code),
                                  Window(), [this, code] { OpenTrackWindow(code); });
  track->setObjectName(QStringLiteral("dayTrackAction"));
  menu.addAction(QStringLiteral("今日提醒"), Window(), [this] { OpenAlertsWindow(); })->setObjectName(QStringLiteral("dayAlertsAction"));
  menu.addAction(QStringLiteral("今日市场"), Window(), [this] { OpenMarketWindow(); })->setObjectName(QStringLiteral("dayMarketAction"));
}

namespace {

template <class W>
void Raise(W* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

TrackWindow* CVennorDlg::OpenTrackWindow(const QString& code, const QString& name) {
  if (!m_trackWindow) m_trackWindow = new TrackWindow(CurrentDayQueries().track, Window());
  else m_trackWindow->UseQueries(CurrentDayQueries());  // today's, should the day have moved on
  if (!code.isEmpty()) m_trackWindow->ShowCode(code, name.isEmpty() ? NameInLists(code) : name);
  Raise(m_trackWindow.data());
  return m_trackWindow;
}

AlertsWindow* CVennorDlg::OpenAlertsWindow() {
  if (!m_alertsWindow) {
    // The stock's row in its list, and the main window in front; nothing when it has left.
    const auto choose = [this](const QString& code, std::int32_t listId) {
      const int slot = listId - 1000;
      if (slot >= 0 && slot < kFeedListCount && SelectStock(kFeedLists[slot], code)) RaiseWindow();
    };
    m_alertsWindow = new AlertsWindow(CurrentDayQueries().alerts, choose, Window());
  } else {
    m_alertsWindow->UseQueries(CurrentDayQueries());
    m_alertsWindow->Refresh();
  }
  Raise(m_alertsWindow.data());
  return m_alertsWindow;
}

MarketWindow* CVennorDlg::OpenMarketWindow() {
  if (!m_marketWindow) {
    m_marketWindow = new MarketWindow(CurrentDayQueries().market, Window());
  } else {
    m_marketWindow->UseQueries(CurrentDayQueries());
    m_marketWindow->Refresh();
  }
  Raise(m_marketWindow.data());
  return m_marketWindow;
}

QString CVennorDlg::NameInLists(const QString& code) const {
  for (FeedList which : kFeedLists) {
    const auto* list = static_cast<const CXListCtrl*>(m_listControls[static_cast<std::size_t>(which)]);
    const ListColumns columns = ColumnsOf(which);
    for (int r = 0; r < list->GetItemCount(); ++r)
      if (list->GetItemText(r, columns.code) == code) return list->GetItemText(r, columns.name);
  }
  return QString();
}

DayQueries CVennorDlg::CurrentDayQueries() const {
  if (m_dayQueries) return *m_dayQueries;
  if (m_replay) return JournalDayQueries(m_replay->path, m_replay->day);  // the day it plays
  const QString path = m_session && m_session->FrameJournal() ? m_session->FrameJournal()->Options().path
                                                               : journal::DefaultJournalPath();
  // The exchange's day now: a window shows the day it was opened for.
  return JournalDayQueries(path, journal::DayOf(m_clock->NowMs()));
}
