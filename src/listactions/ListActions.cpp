// SPDX-License-Identifier: GPL-3.0-or-later
#include "listactions/ListActions.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <memory>
#include <vector>

#include "export/ListXlsx.h"
#include "platform/FileWriter.h"
#include "platform/qt/ControlOwner.h"
#include "surface/TableText.h"

namespace {

// Turns a list model into clipboard text or an export file. Direct copy calls take the view's
// current model and translate the shown row with ListRow, and direct exports take ShownCopy. Menu
// entries instead work on the model captured when the menu was filled. Both routes meet in the
// helpers and the two Of methods, which take the model as a parameter.
QStringList Captions(const ListCtrlModel& model) {
  QStringList captions;
  for (const ListCtrlModel::Column& column : model.Columns()) captions.append(column.caption);
  return captions;
}

// Doesn't check `row`: CopyRowOf tests the range first, and the CSV loop stays within the item
// count.
QStringList RowTexts(const ListCtrlModel& model, int row) {
  QStringList texts;
  for (int c = 0; c < model.GetColumnCount(); ++c) texts.append(model.GetItemText(row, c));
  return texts;
}

bool CopyText(const QString& text) {
  // Leaves before setText, so a blank code cell doesn't wipe what the user copied earlier.
  if (text.isEmpty()) return false;
  QGuiApplication::clipboard()->setText(text);
  return true;
}

bool CopyRowOf(const ListCtrlModel& model, int row) {
  // `row` indexes `model` itself. With 3 items, 0 to 2 pass, while -1 and 3 are refused.
  if (row < 0 || row >= model.GetItemCount()) return false;
  return CopyText(RowAsTsv(Captions(model), RowTexts(model, row)));
}

bool CopyKeyOf(const ListCtrlModel& model, int row, int codeColumn) {
  // Only a negative column is caught here; the upper bound rests on the column given to the
  // constructor.
  if (row < 0 || row >= model.GetItemCount() || codeColumn < 0) return false;
  return CopyText(model.GetItemText(row, codeColumn));
}

}  // namespace

ListActions::ListActions(ListViewWidget& view, int codeColumn, IControlOwner& owner)
    : QObject(&view), m_view(view), m_codeColumn(codeColumn), m_owner(owner) {
  view.SetCopyHook([this](int row) { CopyRow(row); });
}

bool ListActions::CopyRow(int row) const {
  // The null test must come first, as the right side dereferences the model.
  return m_view.Model() != nullptr && CopyRowOf(*m_view.Model(), m_view.ListRow(row));
}

bool ListActions::CopyKey(int row) const {
  return m_view.Model() != nullptr && CopyKeyOf(*m_view.Model(), m_view.ListRow(row), m_codeColumn);
}

bool ListActions::ExportCsv(const QString& path) {
  // The temporary copy lives until the full expression ends, so the reference stays valid
  // throughout the write.
  return m_view.Model() != nullptr && ExportCsvOf(m_view.ShownCopy(), path);
}

bool ListActions::ExportXlsx(const QString& path) {
  return m_view.Model() != nullptr && ExportXlsxOf(m_view.ShownCopy(), path);
}

bool ListActions::ExportCsvOf(const ListCtrlModel& model, const QString& path) {
  std::vector<QStringList> rows;
  for (int r = 0; r < model.GetItemCount(); ++r) rows.push_back(RowTexts(model, r));
  const QByteArray bytes = TableAsCsv(Captions(model), rows);
  const FileWriteResult written = WriteFileWhole(path, bytes);
  if (written.Ok()) return true;
  ShowExportFailure(path, written.problem);
  return false;
}

bool ListActions::ExportXlsxOf(const ListCtrlModel& model, const QString& path) {
  QString error;
  if (WriteListXlsx(model, path, {m_view.accessibleName(), m_codeColumn}, &error)) return true;
  ShowExportFailure(path, error);
  return false;
}

void ListActions::ShowExportFailure(const QString& path, const QString& error) {
  // The two-argument arg() substitutes in one pass, so a path containing "%2" is not itself filled
  // in.
  m_owner.MessageBox(QStringLiteral("导出失败：无法写入 %1。\n请选择可以写入的文件夹。（%2）").arg(path, error));
}

void ListActions::ChooseAndExport(const QString& title, const QString& suffix, const QString& filter,
                                  const std::function<bool(const QString&)>& write) {
  QString name = m_view.accessibleName().isEmpty() ? QStringLiteral("list") : m_view.accessibleName();
  // A slash would read as a folder separator: the title "A/B" with ".csv" suggests "A_B.csv".
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  name += suffix;
  const QString path =
      m_chooseSavePath ? m_chooseSavePath(&m_view, name) : QFileDialog::getSaveFileName(&m_view, title, name, filter);
  // The path goes on as chosen, with no suffix added. The result can be dropped because both
  // writers show their own failures.
  if (!path.isEmpty()) write(path);
}

void ListActions::AddEntries(QMenu& menu, const ListViewWidget::MenuContext& context) {
  // Every entry acts on the list as it was when the menu opened: a frame that arrives while
  // it is open changes nothing the user chose from.
  const std::shared_ptr<const ListCtrlModel> list = context.shown;
  // Already a row of the captured model, so it must not go through ListRow again.
  const int row = context.row;
  const int codeColumn = m_codeColumn;
  QAction* copyKey =
      menu.addAction(QStringLiteral("复制代码"), this, [list, row, codeColumn] { CopyKeyOf(*list, row, codeColumn); });
  copyKey->setEnabled(row >= 0 && codeColumn >= 0);
  QAction* copyRow = menu.addAction(QStringLiteral("复制整行"), this, [list, row] { CopyRowOf(*list, row); });
  copyRow->setEnabled(row >= 0);
  copyRow->setShortcut(QKeySequence::Copy);  // shown only: the view's copy hook acts on the key
  // The lambdas hold the shared pointer by value, which keeps the captured model alive while the
  // save dialog is open, even if the menu is gone by then.
  menu.addAction(QStringLiteral("导出 CSV…"), this, [this, list] {
    ChooseAndExport(QStringLiteral("导出 CSV"), QStringLiteral(".csv"), QStringLiteral("CSV 文件 (*.csv)"),
                    [this, list](const QString& path) { return ExportCsvOf(*list, path); });
  });
  menu.addAction(QStringLiteral("导出 Excel…"), this, [this, list] {
    ChooseAndExport(QStringLiteral("导出 Excel"), QStringLiteral(".xlsx"), QStringLiteral("Excel 工作簿 (*.xlsx)"),
                    [this, list](const QString& path) { return ExportXlsxOf(*list, path); });
  });
}
