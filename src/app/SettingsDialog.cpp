// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsDialog.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "app/Autostart.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/qt/MessagePresenter.h"
#include "platform/qt/PlainText.h"
#include "session/SettingsCheck.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"

// A whole number held to its bounds: a keystroke that would leave them is refused, and a
// text left short of them (or empty where the key has a default) goes back to the last value
// it held when editing ends. Empty only for a key without a default.
class WholeSpinBox : public QAbstractSpinBox {
  Q_OBJECT
  Q_PROPERTY(qlonglong value READ Value)

 public:
  WholeSpinBox(long long low, long long high, bool mayBeEmpty, QWidget* parent)
      : QAbstractSpinBox(parent), m_low(low), m_high(high), m_mayBeEmpty(mayBeEmpty) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
      QString copy = text;
      int pos = 0;
      if (validate(copy, pos) == QValidator::Acceptable) m_last = text.trimmed();
    });
    connect(this, &QAbstractSpinBox::editingFinished, this, &WholeSpinBox::Settle);
  }
  // A value within the bounds, or "" where that is allowed.
  void SetText(const QString& text) {
    m_last = text;
    lineEdit()->setText(text);
  }
  // The text back to the last value it held, when what it holds is not one.
  void Settle() {
    QString text = this->text();
    int pos = 0;
    if (validate(text, pos) != QValidator::Acceptable) lineEdit()->setText(m_last);
  }
  qlonglong Value() const { return m_last.toLongLong(); }

  QValidator::State validate(QString& input, int&) const override {
    const QString& text = input;
    if (text.isEmpty()) return m_mayBeEmpty ? QValidator::Acceptable : QValidator::Intermediate;
    if (text == QLatin1String("-")) return m_low < 0 ? QValidator::Intermediate : QValidator::Invalid;
    for (int i = 0; i < text.size(); ++i)
      if (!(text[i].isDigit() && text[i].unicode() < 128) && !(i == 0 && text[i] == QLatin1Char('-'))) return QValidator::Invalid;
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    if (!ok) return QValidator::Invalid;  // past what any bound can be
    if (v > m_high && v >= 0) return QValidator::Invalid;  // more digits only take it further
    if (v < m_low && v < 0) return QValidator::Invalid;
    return v < m_low || v > m_high ? QValidator::Intermediate : QValidator::Acceptable;
  }
  void fixup(QString& input) const override { input = m_last; }
  void stepBy(int steps) override {
    const long long from = m_last.isEmpty() ? m_low : m_last.toLongLong();
    long long to = from;
    if (steps > 0) to = from > m_high - steps ? m_high : from + steps;
    if (steps < 0) to = from < m_low - steps ? m_low : from + steps;
    SetText(QString::number(std::clamp(to, m_low, m_high)));
    lineEdit()->selectAll();
  }
  QSize sizeHint() const override { return Wider(QAbstractSpinBox::sizeHint()); }
  QSize minimumSizeHint() const override { return Wider(QAbstractSpinBox::minimumSizeHint()); }

 protected:
  StepEnabled stepEnabled() const override {
    if (m_last.isEmpty()) return StepUpEnabled;
    const long long v = m_last.toLongLong();
    StepEnabled enabled = StepNone;
    if (v < m_high) enabled |= StepUpEnabled;
    if (v > m_low) enabled |= StepDownEnabled;
    return enabled;
  }

 private:
  // Room for the longest number it takes.
  QSize Wider(QSize hint) const {
    const QString longest = QString::number(m_low).size() > QString::number(m_high).size() ? QString::number(m_low)
                                                                                            : QString::number(m_high);
    return QSize(hint.width() + fontMetrics().horizontalAdvance(longest.left(19)), hint.height());
  }
  const long long m_low;
  const long long m_high;
  const bool m_mayBeEmpty;
  QString m_last;
};

namespace {

// Builds a form from the table of setting keys and writes edited values back to the settings file.
// The constructor reads the file and makes a Row per key with its field, error label and value as
// read; problems found in that reading block saving for the dialog's whole life. Save checks the
// fields against the rules, reads the file afresh, puts in only the changed values and replaces
// the file once the new bytes parse back. The keys changed so far then decide whether a new login
// is asked for.
struct FieldInfo {
  const char* key;
  const char* group;
  const char* label;
};

// The window's groups and captions, in the order they stand; a key of the table missing here
// goes to the end of 其他 under its own name.
constexpr FieldInfo kFields[] = {
    {kFeedServerAddress, "推送", "推送服务器 IPv4 地址"},
    {kFeedConnectTimeoutMs, "推送", "连接超时 (毫秒)"},
    {kFeedKeepAliveIdleSeconds, "推送", "保活: 空闲多久后探测 (秒)"},
    {kFeedKeepAliveIntervalSeconds, "推送", "保活: 探测间隔 (秒)"},
    {kFeedKeepAliveCount, "推送", "保活: 无应答次数"},
    {kLimitStatsHost, "行情", "涨跌停统计主机"},
    {kBreadthHost, "行情", "涨跌家数主机"},
    {kIndexQuoteHost, "行情", "指数行情主机"},
    {kIndexQuoteToken, "行情", "指数行情令牌"},
    {kSnapshotHost, "名称缓存", "全市场快照主机"},
    {kSnapshotTokenFactor, "名称缓存", "快照 token 系数"},
    {kSnapshotGDivisor, "名称缓存", "快照 _g 除数"},
    {kStaleAfterSeconds, "提醒", "无推送多少秒后提醒"},
    {kAlertWatchedCodes, "提醒", "自选股进榜提醒"},
    {kAlertRankingTop, "提醒", "进入综合榜前几名时提醒 (0 关)"},
    {kAlertFeed, "提醒", "推送中断与恢复提醒"},
    {kAlertOutsideSessions, "提醒", "非交易时段也提醒"},
    {kAlertRepeatMinutes, "提醒", "同一提醒间隔 (分钟)"},
    {kJournal, "其他", "记录当天推送"},
    {kJournalDays, "其他", "记录保留天数"},
    {kJournalMaxMiB, "其他", "记录最多占用 (MiB)"},
    {kJournalRetrySeconds, "其他", "记录停止后重试间隔 (秒)"},
    {kStockUrlTemplate, "其他", "个股网页 ({code} 为代码)"},
    {kTheme, "显示", "主题 (浅色 或 深色)"},
    {kRiseFallColors, "显示", "涨跌颜色 (红涨绿跌, 绿涨红跌 或 低调)"},
    {kStartWithDesktop, "其他", "登录时启动"},
    {kAutoLogin, "其他", "启动后自动登录"},
};
constexpr const char* kGroups[] = {"推送", "行情", "名称缓存", "提醒", "显示", "其他"};

bool OnOff(const SettingKey& key) { return key.Whole() && key.low == 0 && key.high == 1; }

bool HasLineBreak(const QString& value) {
  return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.contains(QChar(0)) ||
         value.contains(QChar::LineSeparator) || value.contains(QChar::ParagraphSeparator);
}

// The file's value as the trader wrote it, cut where it is long.
QString Quoted(const QString& value) {
  return QStringLiteral("“%1”").arg(value.size() > 40 ? value.left(40) + QStringLiteral("…") : value);
}

}  // namespace

bool TakesEffectWithoutLogin(const QString& key) {
  return key == QLatin1String(kStockUrlTemplate) || key == QLatin1String(kStaleAfterSeconds) ||
         key == QLatin1String(kStartWithDesktop) || key == QLatin1String(kAutoLogin) ||
         key == QLatin1String(kTheme) || key == QLatin1String(kRiseFallColors);
}

SettingsDialog::SettingsDialog(const QString& path, bool loggedIn, QWidget* parent, IMessagePresenter* presenter)
    : QDialog(parent), m_path(path), m_loggedIn(loggedIn), m_presenter(presenter ? *presenter : DefaultMessagePresenter()) {
  setWindowTitle(QStringLiteral("设置"));
  setObjectName(QStringLiteral("settingsDialog"));
  const SettingsFileRead read = ReadSettingsFile(path);
  if (!read.problem.isEmpty()) m_readProblems << read.problem;
  m_readProblems << read.text.Problems();
  m_seenExists = read.exists;
  m_seenBytes = read.text.ToBytes();

  auto* layout = new QVBoxLayout(this);
  // Every label of the window is plain text: the path and the problems quote what the file
  // and the environment hold.
  auto* where = NewPlainLabel(QStringLiteral("设置文件: %1%2").arg(
                                  QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()),
                                  read.exists ? QString() : QStringLiteral(" (尚不存在, 保存时新建)")),
                              this);
  where->setWordWrap(true);
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(where);
  if (loggedIn) {
    auto* note = NewPlainLabel(QStringLiteral("已登录: 除个股网页、无推送提醒、启动两项与显示外, 改动需要重新登录后生效"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
  }

  // The groups scroll, so the buttons stay in reach on a small screen. The controls are made
  // in the order they stand, which is the order Tab follows.
  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_page = new QWidget(m_scroll);
  auto* groups = new QVBoxLayout(m_page);
  std::set<std::string_view> placed;
  for (const char* group : kGroups) {
    auto* box = new QGroupBox(QString::fromUtf8(group), m_page);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    for (const FieldInfo& f : kFields) {
      const std::size_t i = SettingKeyIndex(f.key);
      if (std::string_view(f.group) != group || i == kSettingKeyCount) continue;
      AddRow(kSettingKeys[i], QString::fromUtf8(f.label), form, box, read.text.Values());
      placed.insert(f.key);
    }
    if (std::string_view(group) == "其他")
      for (const SettingKey& key : kSettingKeys)
        if (!placed.count(key.key)) AddRow(key, QString::fromLatin1(key.key), form, box, read.text.Values());
    groups->addWidget(box);
  }
  groups->addStretch();
  m_scroll->setWidget(m_page);  // once its layout is whole
  layout->addWidget(m_scroll, 1);

  m_message = NewPlainLabel(QString(), this);
  m_message->setObjectName(QStringLiteral("settingsMessage"));
  m_message->setWordWrap(true);
  layout->addWidget(m_message);
  auto* buttons = new QDialogButtonBox(this);
  m_saveButton = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  layout->addWidget(buttons);
  FitToScreen(parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen());
  if (!m_readProblems.isEmpty()) {
    ShowMessage(QStringLiteral("设置文件有问题, 不能在此保存, 请先修正文件: %1").arg(m_readProblems.join(QStringLiteral("，"))));
    m_saveButton->setEnabled(false);
  }
}

void SettingsDialog::AddRow(const SettingKey& entry, const QString& caption, QFormLayout* form, QWidget* page,
                            const std::map<QString, QString>& values) {
  const QString name = QString::fromLatin1(entry.key);
  Row row;
  row.entry = &entry;
  const auto it = values.find(name);
  row.fileText = it == values.end() ? QString() : it->second;
  // What the control starts at: the file's value when it can show it, else the default.
  const QString fallback = entry.byDefault ? QString::number(*entry.byDefault) : QString();
  QString start = row.fileText;
  if (entry.Choice()) {
    const QString first = QString::fromUtf8(entry.choices[0]);
    if (start.trimmed().isEmpty()) start = first;
    else if (const QString problem = SettingProblem(entry, start); !problem.isEmpty()) {
      row.readProblem = QStringLiteral("文件中的 %1 不能使用 (%2), 此处显示默认值 %3; 不改动则保存时保留原文")
                            .arg(Quoted(row.fileText), problem, first);
      start = first;
    } else {
      start = start.trimmed();
    }
  }
  if (entry.Whole()) {
    if (start.isEmpty()) start = fallback;
    else if (const QString problem = SettingProblem(entry, start); !problem.isEmpty()) {
      row.readProblem = QStringLiteral("文件中的 %1 不能使用 (%2), 此处显示默认值%3; 不改动则保存时保留原文")
                            .arg(Quoted(row.fileText), problem, fallback.isEmpty() ? QStringLiteral("(空)") : QStringLiteral(" ") + fallback);
      start = fallback;
    } else {
      start = QString::number(start.toLongLong(nullptr, 10));
    }
  }
  QLabel* captionLabel = nullptr;
  if (OnOff(entry)) {
    row.check = new QCheckBox(caption, page);
    row.check->setChecked(start == QLatin1String("1"));
    row.control = row.check;
    QObject::connect(row.check, &QCheckBox::toggled, this, [this, name] { UpdateRowError(name); });
  } else if (entry.Choice()) {
    row.combo = new QComboBox(page);
    for (const char* choice : entry.choices) row.combo->addItem(QString::fromUtf8(choice));
    row.combo->setCurrentText(start);
    row.control = row.combo;
    QObject::connect(row.combo, &QComboBox::currentIndexChanged, this, [this, name] { UpdateRowError(name); });
  } else if (entry.Whole()) {
    row.spin = new WholeSpinBox(entry.low, entry.high, !entry.byDefault, page);
    row.spin->SetText(start);
    row.control = row.spin;
    QObject::connect(row.spin, &QAbstractSpinBox::editingFinished, this, [this, name] { UpdateRowError(name); });
    QObject::connect(row.spin->findChild<QLineEdit*>(), &QLineEdit::textChanged, this, [this, name] { UpdateRowError(name); });
  } else {
    row.edit = new QLineEdit(start, page);
    if (entry.secret) row.edit->setEchoMode(QLineEdit::Password);
    row.control = row.edit;
    QObject::connect(row.edit, &QLineEdit::textChanged, this, [this, name] { UpdateRowError(name); });
  }
  row.shownAtStart = Shown(row);
  row.control->setObjectName(name);
  row.control->setAccessibleName(caption);  // its own caption: the group is said by the group box
  SetPlainToolTip(row.control, name);
  if (!row.check) {
    captionLabel = NewPlainLabel(caption, page);
    captionLabel->setBuddy(row.control);
    captionLabel->setWordWrap(true);
    SetPlainToolTip(captionLabel, name);
  }
  // Below its control, as wide as the field, wrapped: a long reason is read whole.
  row.error = NewPlainLabel(QString(), page);
  row.error->setObjectName(name + QStringLiteral("Error"));
  row.error->setWordWrap(true);
  QPalette palette = row.error->palette();
  palette.setColor(QPalette::WindowText, QColor(170, 0, 0));
  row.error->setPalette(palette);
  row.error->hide();
  auto* cell = new QVBoxLayout;
  cell->setSpacing(2);
  cell->addWidget(row.control);
  cell->addWidget(row.error);
  if (captionLabel) form->addRow(captionLabel, cell);
  else form->addRow(QString(), cell);
  m_rows[name] = row;
  UpdateRowError(name);
}

// With a null receiver and method this drops every connection made to finished, whoever made it.
SettingsDialog::~SettingsDialog() { QObject::disconnect(this, &QDialog::finished, nullptr, nullptr); }

QString SettingsDialog::Shown(const Row& row) {
  if (row.check) return row.check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  if (row.spin) return row.spin->text().trimmed();
  if (row.combo) return row.combo->currentText();
  return row.edit->text().trimmed();
}

QString SettingsDialog::TypedProblem(const Row& row) {
  const QString value = Shown(row);
  if (HasLineBreak(value)) return QStringLiteral("不能含换行");
  return SettingProblem(*row.entry, value);
}

void SettingsDialog::ShowRowError(Row& row, const QString& problem) {
  row.error->setText(problem);
  row.error->setVisible(!problem.isEmpty());
}

void SettingsDialog::UpdateRowError(const QString& key) {
  const auto it = m_rows.find(key);
  if (it == m_rows.end()) return;
  Row& row = it->second;
  // A text is checked as it is typed; a spin box or check box holds only what the key takes,
  // and speaks only of the file's value it replaced, until it is changed.
  if (row.edit) ShowRowError(row, TypedProblem(row));
  else ShowRowError(row, Touched(row) ? QString() : row.readProblem);
}

void SettingsDialog::FitToScreen(QScreen* screen) {
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame the desktop adds, once it is known; before that, room for a usual one.
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame.isEmpty() && !isVisible()) frame = QSize(16, 48);
  const QSize room = area.size() - frame;
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  m_page->adjustSize();
  const QSize page = m_page->sizeHint();
  m_scroll->setMinimumWidth(std::min(page.width() + scrollBar + 4, room.width() - 2 * layout()->contentsMargins().left()));
  const int around = sizeHint().height() - m_scroll->sizeHint().height();
  resize(std::min(sizeHint().width(), room.width()), std::min(page.height() + around + 4, room.height()));
}

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_fitted) return;
  m_fitted = true;
  QScreen* shownOn = screen();
  if (shownOn == nullptr) return;
  FitToScreen(shownOn);
  // Whole on that screen, title bar included.
  const QRect area = shownOn->availableGeometry();
  QRect outer = frameGeometry();
  outer.moveRight(std::min(outer.right(), area.right()));
  outer.moveBottom(std::min(outer.bottom(), area.bottom()));
  outer.moveLeft(std::max(outer.left(), area.left()));
  outer.moveTop(std::max(outer.top(), area.top()));
  if (outer.topLeft() != frameGeometry().topLeft()) move(outer.topLeft());
}

QWidget* SettingsDialog::Field(const QString& key) const {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? nullptr : it->second.control;
}

QString SettingsDialog::FieldError(const QString& key) const {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? QString() : it->second.error->text();
}

QString SettingsDialog::Value(const QString& key) const {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? QString() : MeantValue(it->second);
}

bool SettingsDialog::HasChanges() const {
  for (const auto& [key, row] : m_rows)
    if (Touched(row)) return true;
  return false;
}

QString SettingsDialog::Message() const { return m_message->text(); }

void SettingsDialog::ShowMessage(const QString& text) {
  QPalette palette = m_message->palette();
  palette.setColor(QPalette::WindowText, QColor(170, 0, 0));
  m_message->setPalette(palette);
  m_message->setText(text);
}

bool SettingsDialog::NeedsNewLogin() const {
  if (!m_loggedIn) return false;
  // m_changed gathers keys over all saves of this dialog, so one early change that needs a login
  // keeps the answer true.
  for (const QString& key : m_changed)
    if (!TakesEffectWithoutLogin(key)) return true;
  return false;
}

void SettingsDialog::accept() {
  if (Save()) QDialog::accept();
}

void SettingsDialog::reject() {
  if (HasChanges()) {
    const QPointer<SettingsDialog> self(this);
    const bool drop = m_presenter.Ask(this, AppName(), QStringLiteral("设置有未保存的改动, 放弃这些改动吗?"),
                                      QStringLiteral("放弃"), QStringLiteral("继续编辑"));
    if (!self || !drop) return;
  }
  QDialog::reject();
}

bool SettingsDialog::Save() {
  if (!m_readProblems.isEmpty()) return false;
  // A text by the rules of Login's check (a line break would end the line early); a changed
  // spin box or check box by the same rules, though it holds only what the key takes.
  bool refused = false;
  std::vector<std::pair<QString, QString>> shown;  // in the table's order, as new keys are added
  for (const SettingKey& entry : kSettingKeys) {
    const QString key = QString::fromLatin1(entry.key);
    Row& row = m_rows[key];
    if (row.spin) row.spin->Settle();
    QString problem;
    if (row.edit) problem = TypedProblem(row);
    else if (Touched(row)) problem = TypedProblem(row);
    if (!problem.isEmpty() || row.edit) ShowRowError(row, problem);
    refused = refused || !problem.isEmpty();
    shown.emplace_back(key, MeantValue(row));
  }
  if (refused) {
    ShowMessage(QStringLiteral("有设置不能使用, 未保存"));
    return false;
  }

  // The file as it is now, so an edit made elsewhere since the window opened is kept.
  const SettingsFileRead read = ReadSettingsFile(m_path);
  QStringList problems;
  if (!read.problem.isEmpty()) problems << read.problem;
  problems << read.text.Problems();
  if (!problems.isEmpty()) {
    ShowMessage(QStringLiteral("设置文件有问题, 未保存: %1").arg(problems.join(QStringLiteral("，"))));
    return false;
  }
  // Gone or changed by another hand since the window read it: the file as it is now takes
  // every value the form shows, so that no field the trader sees is left out.
  const bool changedElsewhere = read.exists != m_seenExists || read.text.ToBytes() != m_seenBytes;
  SettingsText text = read.text;
  for (const auto& [key, value] : shown) {
    if (!changedElsewhere && value == m_rows[key].fileText) continue;
    if (!text.SetValue(key, value)) {
      ShowMessage(QStringLiteral("%1 不能写入, 未保存").arg(key));
      return false;
    }
  }
  const QByteArray bytes = text.ToBytes();
  // Written only when it reads back as meant.
  const SettingsText back = SettingsText::Parse(bytes);
  if (!back.Problems().isEmpty() || back.Values() != text.Values()) {
    ShowMessage(QStringLiteral("设置无法写成可读回的文件, 未保存"));
    return false;
  }

  // Only the owner may read the file that holds the token, or look into its folder.
  FileWriteOptions ownerOnly;
  ownerOnly.newFileMode = 0600;
  ownerOnly.forceMode = true;
  ownerOnly.makeFolder = true;
  ownerOnly.folderMode = 0700;
  const FileWriteResult written = WriteFileWhole(m_path, bytes, ownerOnly);
  if (!written.Ok()) {
    const QString file = written.target.isEmpty() ? m_path : written.target;
    LogWarning(lcApp(), QStringLiteral("settings file %1 not saved: %2").arg(file, written.problem));
    ShowMessage(QStringLiteral("无法写入 %1 (%2), 未保存, 原文件未改动").arg(QDir::toNativeSeparators(file), written.problem));
    return false;
  }
  m_seenExists = true;
  m_seenBytes = SettingsText::Parse(bytes).ToBytes();
  const SettingsFileRead saved = ReadSettingsFile(m_path);
  if (!saved.problem.isEmpty() || saved.text.Values() != text.Values())
    LogWarning(lcApp(), QStringLiteral("settings file %1 reads back otherwise than it was saved").arg(m_path));
  for (const auto& [key, value] : shown) {
    Row& row = m_rows[key];
    if (value != row.fileText && !m_changed.contains(key)) m_changed << key;
    if (Touched(row)) row.readProblem.clear();  // the file now holds the control's value
    row.fileText = value;
    row.shownAtStart = Shown(row);
    UpdateRowError(key);
  }
  m_saved = true;
  LogInfo(lcApp(), QStringLiteral("settings file %1 saved: %2").arg(m_path, QStringList(m_changed).join(QStringLiteral(", "))));
  QString done = NeedsNewLogin() ? QStringLiteral("已保存, 需要重新登录后生效") : QStringLiteral("已保存");
  // The autostart entry follows the saved value.
  Settings now;
  for (const auto& [key, value] : shown) now.Set(key, value);
  if (const QString problem = ApplyAutostart(now.Integer(kStartWithDesktop) == 1); !problem.isEmpty()) {
    LogWarning(lcApp(), QStringLiteral("autostart entry not set: %1").arg(problem));
    done += QStringLiteral("; 登录时启动未能设置: %1").arg(problem);
    ShowMessage(done);
    return true;
  }
  m_message->setText(done);
  return true;
}

#include "SettingsDialog.moc"
