// SPDX-License-Identifier: GPL-3.0-or-later
#include "dayview/DayWindows.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QBuffer>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

#include "dayview/DayCharts.h"
#include "exchange/BeijingTime.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/qt/PlainText.h"

namespace {

// Shows one day's records in three windows: a table of alerts, one stock's track with its chart,
// and the market's chart. Each Refresh puts up the reading text and gives its query to the
// runner's worker; the closure that comes back runs on the UI thread and shows either the failure
// or the result. Widgets are touched only there, never in the worker's part. The chart windows
// turn a result into a DayChart, which Draw passes to the chart module if it could be loaded. A
// failed read changes only the status line, so the last good result stays on screen.
const QString kReading = QStringLiteral("读取中…");

QTableWidget* MakeTable(const QStringList& captions, const QString& name, QWidget* parent) {
  auto* table = new QTableWidget(0, static_cast<int>(captions.size()), parent);
  table->setObjectName(name);
  table->setHorizontalHeaderLabels(captions);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->setVisible(false);
  // Columns as wide as their texts (judged on the first rows: a day has thousands), the last
  // one taking the rest.
  QHeaderView* header = table->horizontalHeader();
  header->setResizeContentsPrecision(200);
  // Leaves the last column out: with six captions, columns 0 to 4 follow their contents and column
  // 5 stretches.
  for (int c = 0; c + 1 < captions.size(); ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  header->setStretchLastSection(true);
  return table;
}

// The row must exist already, so callers set the row count first. The table owns the new items and
// deletes those they replace, which lets a refresh write over old rows.
void SetRow(QTableWidget* table, int row, const QStringList& texts) {
  for (int c = 0; c < texts.size(); ++c) table->setItem(row, c, new QTableWidgetItem(texts[c]));
}

// Zero or less means there is no rank to show.
QString RankText(int rank) { return rank > 0 ? QString::number(rank) : QStringLiteral("—"); }

// What the window shows of a failed read.
QString ReadFailure(const QString& error) { return QStringLiteral("无法读取今日记录：%1").arg(error); }

// A typed text as a message quotes it: one line, not too long.
QString Quoted(const QString& text) {
  // Line breaks and runs of spaces become single spaces before the length is judged, so a quote is
  // at most 24 characters and the ellipsis.
  QString line = text.simplified();
  if (line.size() > 24) line = line.left(24) + QStringLiteral("…");
  return line;
}

}  // namespace

// The clock is Beijing's whatever the computer's time zone, as on the charts' time axis.
QString DayClockText(std::int64_t atMs) { return BeijingDateTime(atMs).toString(QStringLiteral("HH:mm:ss")); }

// Qt::Window makes it a window of its own even with a parent, which still deletes it when it goes
// itself.
DayWindow::DayWindow(const QString& title, QWidget* parent) : QWidget(parent, Qt::Window) {
  // Closing deletes the object, so a pointer kept elsewhere does not survive the user closing the
  // window.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  m_layout = new QVBoxLayout(this);
  m_top = new QHBoxLayout;
  m_status = NewPlainLabel(QString(), this);  // errors and typed codes quote outside text
  m_status->setObjectName(QStringLiteral("dayStatus"));
  m_status->setWordWrap(true);
  m_top->addWidget(m_status, 1);
  auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
  refresh->setObjectName(QStringLiteral("dayRefresh"));
  QObject::connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
  m_top->addWidget(refresh);
  m_layout->addLayout(m_top);
}

QString DayWindow::StatusText() const { return m_status->text(); }

// The single way the status line changes: text, error flag, colour and accessible description are
// set together so that they cannot disagree.
void DayWindow::ShowStatus(const QString& text, bool error) {
  m_status->setText(text);
  m_statusError = error;
  QPalette palette = m_status->palette();
  // The normal colour is taken from the Text role, which is never altered here; reading WindowText
  // back would keep the red of an earlier error.
  palette.setColor(QPalette::WindowText, error ? QColor(170, 0, 0) : palette.color(QPalette::Text));
  m_status->setPalette(palette);
  m_status->setAccessibleDescription(text);
}

// ---- 今日提醒 ----

AlertsWindow::AlertsWindow(DayQueries::Alerts query, Choose choose, QWidget* parent)
    : DayWindow(QStringLiteral("今日提醒"), parent), m_query(std::move(query)), m_choose(std::move(choose)) {
  setObjectName(QStringLiteral("alertsWindow"));
  m_table = MakeTable({QStringLiteral("时间"), QStringLiteral("代码"), QStringLiteral("名称"), QStringLiteral("列表"),
                       QStringLiteral("排名"), QStringLiteral("提醒")},
                      QStringLiteral("alertsTable"), this);
  m_table->setAccessibleName(QStringLiteral("今日提醒"));
  m_layout->addWidget(m_table, 1);
  // A click and an activation (Enter on the current cell, for one) lead to the same choice, so the
  // table also works from the keyboard.
  QObject::connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { ChooseRow(row); });
  QObject::connect(m_table, &QTableWidget::cellActivated, this, [this](int row, int) { ChooseRow(row); });
  resize(640, 420);
  // Reads at once, as no input is needed. The result arrives through the event loop, so Show
  // cannot run before the constructor has ended.
  Refresh();
}

void AlertsWindow::Refresh() {
  ShowStatus(kReading, false);
  // Run cancels a read still under way, so pressing refresh twice shows only the second result.
  // The query is copied into the work, and `this` is used only by the closure returned, on the UI
  // thread.
  m_runner.Run([this, query = m_query](std::stop_token stop) -> std::function<void()> {
    // Shared, because the results must outlive the worker's call and the closure must be copyable
    // to fit in a std::function.
    auto alerts = std::make_shared<std::vector<journal::AlertEntry>>();
    auto error = std::make_shared<QString>();
    // An empty query counts as a failed read; its reason is filled in on the next line, as nothing
    // else would set one.
    const bool ok = query && query(stop, alerts.get(), error.get());
    if (!query) *error = QStringLiteral("没有记录可读");
    return [this, ok, alerts, error] {
      if (!ok) {
        ShowStatus(ReadFailure(*error), true);
        return;
      }
      Show(*alerts);
    };
  });
}

// Keeps a copy in the order of the rows: ChooseRow finds the alert by row number, so the table
// must not be sorted or filtered apart from m_alerts.
void AlertsWindow::Show(const std::vector<journal::AlertEntry>& alerts) {
  m_alerts = alerts;
  m_table->setRowCount(static_cast<int>(alerts.size()));
  for (int r = 0; r < static_cast<int>(alerts.size()); ++r) {
    const journal::AlertEntry& a = alerts[static_cast<std::size_t>(r)];
    SetRow(m_table, r, {DayClockText(a.atMs), a.code, a.name, a.listTitle, a.rank > 0 ? QString::number(a.rank) : QString(), a.summary});
  }
  ShowStatus(alerts.empty() ? QStringLiteral("今日还没有提醒") : QStringLiteral("今日提醒 %1 条，最新的在上").arg(alerts.size()), false);
}

void AlertsWindow::ChooseRow(int row) {
  if (row < 0 || row >= static_cast<int>(m_alerts.size()) || !m_choose) return;
  const journal::AlertEntry& a = m_alerts[static_cast<std::size_t>(row)];
  // An alert without a code names no stock to go to, so choosing its row does nothing.
  if (!a.code.isEmpty()) m_choose(a.code, a.listId);
}

// ---- the chart windows ----

ChartDayWindow::ChartDayWindow(const QString& title, QWidget* parent) : DayWindow(title, parent) {
  m_save = new QPushButton(QStringLiteral("保存图片…"), this);
  m_save->setObjectName(QStringLiteral("chartSave"));
  m_copy = new QPushButton(QStringLiteral("复制图片"), this);
  m_copy->setObjectName(QStringLiteral("chartCopy"));
  m_top->addWidget(m_save);
  m_top->addWidget(m_copy);
  QObject::connect(m_save, &QPushButton::clicked, this, [this] {
    const QString name = PictureName() + QStringLiteral(".png");
    // A chooser that has been set takes the place of the file dialog. From either one, an empty
    // path means the user gave up, and nothing is saved.
    const QString path = m_choosePath ? m_choosePath(this, name)
                                      : QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), name,
                                                                     QStringLiteral("PNG 图片 (*.png)"));
    if (!path.isEmpty()) SavePicture(path);
  });
  QObject::connect(m_copy, &QPushButton::clicked, this, [this] { CopyPicture(); });
}

// Called once from a derived constructor, at the point where the chart belongs in the layout.
// Without the module a label with the reason takes that place and the rest of the window works on.
void ChartDayWindow::AddChart(int stretch) {
  if (IDayCharts* charts = LoadDayCharts(&m_chartProblem)) {
    // The view is a child of this window and goes with it, so it is not deleted here.
    m_chart = charts->MakeView(this);
    m_chart->Widget()->setAccessibleName(QStringLiteral("%1图表").arg(windowTitle()));
    m_layout->addWidget(m_chart->Widget(), stretch);
  } else {
    m_noChart = NewPlainLabel(m_chartProblem, this);
    m_noChart->setObjectName(QStringLiteral("noChart"));
    m_noChart->setWordWrap(true);
    m_noChart->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_noChart, stretch);
  }
  // Both buttons need a drawn chart; they stay disabled for the life of a window whose module did
  // not load.
  m_save->setEnabled(m_chart != nullptr);
  m_copy->setEnabled(m_chart != nullptr);
}

void ChartDayWindow::Draw(const DayChart& chart) {
  // Kept before the null check, so the chart's data is recorded even when there is no view to draw
  // it.
  m_drawn = chart;
  if (m_chart == nullptr) return;
  m_chart->Show(chart);
  // What a screen reader says of the chart: its title and lines (the tables hold the figures).
  QStringList lines;
  for (const DayChart::Line& line : chart.lines) lines << line.name;
  m_chart->Widget()->setAccessibleDescription(QStringLiteral("%1：%2").arg(chart.title, lines.join(QStringLiteral("、"))));
}

// The PNG is made whole in memory before the path is touched, so a picture that cannot be encoded
// leaves an existing file as it was. `why` starts as that failure and is replaced if the writing
// fails instead.
bool ChartDayWindow::SavePicture(const QString& path) {
  if (m_chart == nullptr) return false;
  const QImage image = m_chart->Picture();
  QByteArray png;
  QBuffer buffer(&png);
  QString why = QStringLiteral("the picture could not be made");
  if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG")) {
    const FileWriteResult written = WriteFileWhole(path, png);
    if (written.Ok()) return true;
    why = written.problem;
  }
  ShowStatus(QStringLiteral("无法保存图片到 %1（%2）").arg(path, why), true);
  LogWarning(lcApp(), QStringLiteral("cannot save the chart to %1: %2").arg(path, why));
  return false;
}

bool ChartDayWindow::CopyPicture() {
  if (m_chart == nullptr) return false;
  const QImage image = m_chart->Picture();
  if (image.isNull()) return false;
  QGuiApplication::clipboard()->setImage(image);
  return true;
}

// ---- 今日轨迹 ----

TrackWindow::TrackWindow(DayQueries::Track query, QWidget* parent)
    : ChartDayWindow(QStringLiteral("今日轨迹"), parent), m_query(std::move(query)) {
  setObjectName(QStringLiteral("trackWindow"));
  auto* ask = new QHBoxLayout;
  ask->addWidget(NewPlainLabel(QStringLiteral("代码"), this));
  m_codeEdit = new QLineEdit(this);
  m_codeEdit->setObjectName(QStringLiteral("trackCode"));
  m_codeEdit->setAccessibleName(QStringLiteral("代码"));
  // Wider than a valid code, so that an overlong entry is refused with a message. A limit of 6
  // would cut a pasted 1234567 to 123456 and look up another stock.
  m_codeEdit->setMaxLength(32);
  ask->addWidget(m_codeEdit);
  auto* go = new QPushButton(QStringLiteral("查询"), this);
  go->setObjectName(QStringLiteral("trackGo"));
  ask->addWidget(go);
  m_summary = NewPlainLabel(QString(), this);  // the stock's name
  m_summary->setObjectName(QStringLiteral("trackSummary"));
  ask->addWidget(m_summary, 1);
  m_layout->addLayout(ask);
  const auto typed = [this] { ShowCode(m_codeEdit->text()); };
  QObject::connect(go, &QPushButton::clicked, this, typed);
  QObject::connect(m_codeEdit, &QLineEdit::returnPressed, this, typed);

  m_stays = MakeTable({QStringLiteral("列表"), QStringLiteral("首次进入"), QStringLiteral("停留 (分钟)"), QStringLiteral("进入次数")},
                      QStringLiteral("trackStays"), this);
  m_stays->setAccessibleName(QStringLiteral("各列表停留"));
  // Its five rows whole, no scroll bar.
  m_stays->setFixedHeight(m_stays->horizontalHeader()->sizeHint().height() +
                          kFeedListCount * m_stays->verticalHeader()->defaultSectionSize() + 2 * m_stays->frameWidth());
  m_layout->addWidget(m_stays);
  // Placed between the two tables; with the stretch of 2 given to the events, spare height is
  // shared 3 to 2.
  AddChart(3);
  m_events = MakeTable({QStringLiteral("时间"), QStringLiteral("事件"), QStringLiteral("列表"), QStringLiteral("排名")},
                       QStringLiteral("trackEvents"), this);
  m_events->setAccessibleName(QStringLiteral("进出记录"));
  m_layout->addWidget(m_events, 2);
  resize(760, 760);
  ShowStatus(QStringLiteral("输入代码后按 查询"), false);
}

// Returns false for a text that is not a code, leaving m_code and the tables alone, so the refresh
// button still reads the last accepted stock.
bool TrackWindow::ShowCode(const QString& code, const QString& name) {
  const QString trimmed = code.trimmed();
  m_codeEdit->setText(trimmed);
  if (!journal::IsTrackCode(trimmed)) {
    ShowStatus(QStringLiteral("“%1” 不是股票代码：代码为 1 到 6 位字母或数字").arg(Quoted(code)), true);
    return false;
  }
  m_code = trimmed;
  // Replaced along with the code, even by an empty name, so that the previous stock's name is not
  // shown beside the new code.
  m_name = name;
  Refresh();
  return true;
}

void TrackWindow::Refresh() {
  if (m_code.isEmpty()) return;
  ShowStatus(kReading, false);
  // Code and name are copied into the work, so a later ShowCode on the UI thread cannot change
  // them under the worker.
  m_runner.Run([this, query = m_query, code = m_code, name = m_name](std::stop_token stop) -> std::function<void()> {
    auto track = std::make_shared<journal::DayTrack>();
    auto error = std::make_shared<QString>();
    const bool ok = query && query(stop, code, name, track.get(), error.get());
    if (!query) *error = QStringLiteral("没有记录可读");
    return [this, ok, track, error] {
      if (!ok) {
        ShowStatus(ReadFailure(*error), true);
        return;
      }
      Show(*track);
    };
  });
}

void TrackWindow::Show(const journal::DayTrack& track) {
  // A name found in the records wins over the one given to ShowCode and is kept for the next
  // refresh; an empty one leaves m_name as it is.
  if (!track.name.isEmpty()) m_name = track.name;
  const journal::DayTrack::Stay& ranking = track.stays[static_cast<std::size_t>(FeedList::Ranking)];
  // The arguments go into one arg() call, which substitutes them in a single pass, so a percent
  // sign and digit inside a name are not taken for a placeholder.
  m_summary->setText(ranking.entries > 0 ? QStringLiteral("%1 %2  综合榜最佳排名 %3，最新排名 %4")
                                              .arg(track.code, m_name, RankText(track.bestRank), RankText(track.latestRank))
                                        : QStringLiteral("%1 %2  今日未进入综合榜").arg(track.code, m_name));
  m_stays->setRowCount(kFeedListCount);
  for (int r = 0; r < kFeedListCount; ++r) {
    const journal::DayTrack::Stay& s = track.stays[static_cast<std::size_t>(r)];
    // The time in the list is in milliseconds and shown in minutes to one decimal: 90000 gives
    // 1.5. A list never entered has a dash for its first entry.
    SetRow(m_stays, r,
           {s.listTitle, s.firstEnterMs > 0 ? DayClockText(s.firstEnterMs) : QStringLiteral("—"),
            QString::number(static_cast<double>(s.msInList) / 60000.0, 'f', 1), QString::number(s.entries)});
  }
  m_events->setRowCount(static_cast<int>(track.events.size()));
  for (int r = 0; r < static_cast<int>(track.events.size()); ++r) {
    const journal::TrackEvent& e = track.events[static_cast<std::size_t>(r)];
    // The rank is filled in for entries only; a leaving row has an empty cell, unlike an entry
    // without a rank, which has a dash.
    SetRow(m_events, r,
           {DayClockText(e.atMs), e.enter ? QStringLiteral("进入") : QStringLiteral("离开"), e.listTitle,
            e.enter ? RankText(e.rank) : QString()});
  }
  Draw(TrackChart(track));
  // The count is of events, so entering a list and leaving it again makes 2.
  QString status = track.events.empty() ? QStringLiteral("%1 今日未进入任何列表").arg(track.day)
                                        : QStringLiteral("%1 进出 %2 次").arg(track.day).arg(track.events.size());
  if (!track.gaps.empty()) status += QStringLiteral("；%1 段无记录 (窗口关闭或推送中断)").arg(track.gaps.size());
  ShowStatus(status, false);
}

QString TrackWindow::SummaryText() const { return m_summary->text(); }

QString TrackWindow::PictureName() const {
  // TrackChart ends its title with the day, so the last part after a space is the day even if the
  // name has spaces: "123456 A B DAY" gives DAY.
  return QStringLiteral("今日轨迹-%1-%2").arg(m_code, Drawn().title.section(QLatin1Char(' '), -1));
}

// ---- 今日市场 ----

MarketWindow::MarketWindow(DayQueries::Market query, QWidget* parent)
    : ChartDayWindow(QStringLiteral("今日市场"), parent), m_query(std::move(query)) {
  setObjectName(QStringLiteral("marketWindow"));
  AddChart(1);
  resize(820, 520);
  Refresh();
}

void MarketWindow::Refresh() {
  ShowStatus(kReading, false);
  m_runner.Run([this, query = m_query](std::stop_token stop) -> std::function<void()> {
    auto day = std::make_shared<journal::MarketDay>();
    auto error = std::make_shared<QString>();
    const bool ok = query && query(stop, day.get(), error.get());
    if (!query) *error = QStringLiteral("没有记录可读");
    return [this, ok, day, error] {
      if (!ok) {
        ShowStatus(ReadFailure(*error), true);
        return;
      }
      Show(*day);
    };
  });
}

void MarketWindow::Show(const journal::MarketDay& day) {
  // The day comes from the result rather than the clock, so a saved picture is named after the
  // data it shows, also past midnight.
  m_day = day.day;
  Draw(MarketChart(day));
  // front() and back() need at least one pass, so the empty day is told apart first.
  QString status = day.passes.empty() ? QStringLiteral("%1 还没有行情记录").arg(day.day)
                                      : QStringLiteral("%1 行情 %2 次，%3 至 %4")
                                            .arg(day.day)
                                            .arg(day.passes.size())
                                            .arg(DayClockText(day.passes.front().atMs), DayClockText(day.passes.back().atMs));
  if (!day.gaps.empty()) status += QStringLiteral("；%1 段无记录 (窗口关闭或推送中断)").arg(day.gaps.size());
  ShowStatus(status, false);
}

QString MarketWindow::PictureName() const { return QStringLiteral("今日市场-%1").arg(m_day); }
