// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <string_view>
#include <vector>

#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/qt/PlainText.h"
#include "session/SettingsCheck.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"

namespace {

struct FieldInfo {
  const char* key;
  const char* group;
  const char* label;
};

// The window's groups and captions; a key of the table missing here goes to 其他 under its
// own name.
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
    {kAlertWatchedCodes, "提醒", "自选股进榜提醒 (1 开, 0 关)"},
    {kAlertRankingTop, "提醒", "进入综合榜前几名时提醒 (0 关)"},
    {kAlertFeed, "提醒", "推送中断与恢复提醒 (1 开, 0 关)"},
    {kAlertOutsideSessions, "提醒", "非交易时段也提醒 (1 开, 0 关)"},
    {kAlertRepeatMinutes, "提醒", "同一提醒间隔 (分钟)"},
    {kJournal, "其他", "记录当天推送 (1 开, 0 关)"},
    {kJournalDays, "其他", "记录保留天数"},
    {kJournalMaxMiB, "其他", "记录最多占用 (MiB)"},
    {kJournalRetrySeconds, "其他", "记录停止后重试间隔 (秒)"},
    {kStockUrlTemplate, "其他", "个股网页 ({code} 为代码)"},
    {kTheme, "显示", "主题 (浅色 或 深色)"},
    {kRiseFallColors, "显示", "涨跌颜色 (红涨绿跌, 绿涨红跌 或 低调)"},
};
constexpr const char* kGroups[] = {"推送", "行情", "名称缓存", "提醒", "显示", "其他"};

const FieldInfo* InfoOf(std::string_view key) {
  for (const FieldInfo& f : kFields)
    if (key == f.key) return &f;
  return nullptr;
}

}  // namespace

bool TakesEffectWithoutLogin(const QString& key) {
  return key == QLatin1String(kStockUrlTemplate) || key == QLatin1String(kStaleAfterSeconds) ||
         key == QLatin1String(kTheme) || key == QLatin1String(kRiseFallColors);
}

SettingsDialog::SettingsDialog(const QString& path, bool loggedIn, QWidget* parent)
    : QDialog(parent), m_path(path), m_loggedIn(loggedIn) {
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
  if (loggedIn) layout->addWidget(NewPlainLabel(QStringLiteral("已登录: 除个股网页、无推送提醒和显示外, 改动需要重新登录后生效"), this));

  // The groups scroll, so the buttons stay in reach on a small screen.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* groups = new QVBoxLayout(page);
  std::map<QString, QFormLayout*> forms;
  for (const char* group : kGroups) {
    auto* box = new QGroupBox(QString::fromUtf8(group), page);
    forms[QString::fromUtf8(group)] = new QFormLayout(box);
    groups->addWidget(box);
  }

  for (const SettingKey& key : kSettingKeys) {
    const QString name = QString::fromLatin1(key.key);
    const FieldInfo* info = InfoOf(key.key);
    Row row;
    const auto it = read.text.Values().find(name);
    row.original = it == read.text.Values().end() ? QString() : it->second;
    row.edit = new QLineEdit(row.original, page);
    row.edit->setObjectName(name);
    row.edit->setAccessibleName(info ? QString::fromUtf8(info->label) : name);
    SetPlainToolTip(row.edit, name);
    if (key.secret) row.edit->setEchoMode(QLineEdit::Password);
    if (key.byDefault) row.edit->setPlaceholderText(QStringLiteral("默认 %1").arg(*key.byDefault));
    if (key.Choice()) row.edit->setPlaceholderText(QStringLiteral("默认 %1").arg(QString::fromUtf8(key.choices[0])));
    row.error = NewPlainLabel(QString(), page);
    row.error->setObjectName(name + QStringLiteral("Error"));
    QPalette palette = row.error->palette();
    palette.setColor(QPalette::WindowText, QColor(170, 0, 0));
    row.error->setPalette(palette);
    row.error->hide();
    QObject::connect(row.edit, &QLineEdit::textEdited, row.error, [error = row.error] {
      error->clear();
      error->hide();
    });
    auto* line = new QHBoxLayout;
    line->addWidget(row.edit, 1);
    line->addWidget(row.error);
    const QString caption = info ? QStringLiteral("%1 (%2)").arg(QString::fromUtf8(info->label), name) : name;
    forms[QString::fromUtf8(info ? info->group : "其他")]->addRow(NewPlainLabel(caption, page), line);
    m_rows[name] = row;
  }
  groups->addStretch();
  scroll->setWidget(page);  // once its layout is whole
  layout->addWidget(scroll, 1);

  m_message = NewPlainLabel(QString(), this);
  m_message->setObjectName(QStringLiteral("settingsMessage"));
  m_message->setWordWrap(true);
  layout->addWidget(m_message);
  auto* buttons = new QDialogButtonBox(this);
  m_saveButton = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // As wide as the groups, and as tall as the screen allows; the scroll area takes the rest.
  scroll->setMinimumWidth(page->sizeHint().width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
  resize(sizeHint().width(), page->sizeHint().height() + 160);
  if (!m_readProblems.isEmpty()) {
    ShowMessage(QStringLiteral("设置文件有问题, 不能在此保存, 请先修正文件: %1").arg(m_readProblems.join(QStringLiteral("，"))));
    m_saveButton->setEnabled(false);
  }
}

SettingsDialog::~SettingsDialog() { QObject::disconnect(this, &QDialog::finished, nullptr, nullptr); }

QLineEdit* SettingsDialog::Field(const QString& key) const {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? nullptr : it->second.edit;
}

QString SettingsDialog::FieldError(const QString& key) const {
  const auto it = m_rows.find(key);
  return it == m_rows.end() ? QString() : it->second.error->text();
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
  for (const QString& key : m_changed)
    if (!TakesEffectWithoutLogin(key)) return true;
  return false;
}

void SettingsDialog::accept() {
  if (Save()) QDialog::accept();
}

bool SettingsDialog::Save() {
  if (!m_readProblems.isEmpty()) return false;
  // Every field by the rules of Login's check; a line break would end the line early.
  bool refused = false;
  std::vector<std::pair<QString, QString>> shown;  // in the table's order, as new keys are added
  for (const SettingKey& entry : kSettingKeys) {
    const QString key = QString::fromLatin1(entry.key);
    Row& row = m_rows[key];
    const QString value = row.edit->text().trimmed();
    QString problem;
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.contains(QChar(0)) ||
        value.contains(QChar::LineSeparator) || value.contains(QChar::ParagraphSeparator))
      problem = QStringLiteral("不能含换行");
    else
      problem = SettingProblem(entry, value);
    row.error->setText(problem);
    row.error->setVisible(!problem.isEmpty());
    refused = refused || !problem.isEmpty();
    shown.emplace_back(key, value);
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
    if (!changedElsewhere && value == m_rows[key].original) continue;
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
    if (value != row.original && !m_changed.contains(key)) m_changed << key;
    row.original = value;
  }
  m_saved = true;
  LogInfo(lcApp(), QStringLiteral("settings file %1 saved: %2").arg(m_path, QStringList(m_changed).join(QStringLiteral(", "))));
  m_message->setText(NeedsNewLogin() ? QStringLiteral("已保存, 需要重新登录后生效") : QStringLiteral("已保存"));
  return true;
}
