// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Copying from a list and exporting it: 复制代码, 复制整行 (also Ctrl+C), 导出 CSV… and
// 导出 Excel…. One object per list view, a child of it (it goes with the view); it fills the
// view's copy hook and adds its entries to a menu the view opens. UI thread only.
#include <QObject>
#include <QString>
#include <functional>

#include "platform/qt/Controls.h"

class IControlOwner;

class ListActions : public QObject {
  Q_OBJECT
 public:
  // Acts on `view`'s list; `codeColumn` is the column 复制代码 copies and the workbook keeps
  // as text (-1: none, the entry is off); `owner` shows a failed export. Sets the view's
  // copy hook. REQUIRES: `owner` outlives the view.
  ListActions(ListViewWidget& view, int codeColumn, IControlOwner& owner);

  // Put the shown `row` on the clipboard: the whole row under the captions (tab-separated),
  // or its code only. False, and the clipboard untouched, when the row is missing or empty.
  bool CopyRow(int row) const;
  bool CopyKey(int row) const;
  // Writes the whole list in the order shown as CSV to `path`, the whole file or nothing
  // (the one file writer). A failure shows a message through the owner and returns false.
  bool ExportCsv(const QString& path);
  // Writes the whole list in the order shown as an Excel workbook to `path`, the whole file
  // or nothing: codes and other texts a number would change as text, numbers and percents
  // as numbers, every cell in its colours (ListXlsx.h). A failure shows a message as
  // ExportCsv does.
  bool ExportXlsx(const QString& path);
  // Asks where 导出 CSV… and 导出 Excel… write; an empty answer cancels. Default: a file dialog.
  using SavePathChooser = std::function<QString(QWidget* parent, const QString& suggestedName)>;
  void SetSavePathChooser(SavePathChooser chooser) { m_chooseSavePath = std::move(chooser); }

  // The four entries, acting on the list as `context` holds it whatever comes later.
  void AddEntries(QMenu& menu, const ListViewWidget::MenuContext& context);

 private:
  bool ExportCsvOf(const ListCtrlModel& model, const QString& path);
  bool ExportXlsxOf(const ListCtrlModel& model, const QString& path);
  void ShowExportFailure(const QString& path, const QString& error);
  // Asks for a path (suggesting the list's title with `suffix`) and writes it with `write`.
  void ChooseAndExport(const QString& title, const QString& suffix, const QString& filter,
                       const std::function<bool(const QString&)>& write);

  ListViewWidget& m_view;  // the parent
  const int m_codeColumn;
  IControlOwner& m_owner;
  SavePathChooser m_chooseSavePath;
};
