// SPDX-License-Identifier: GPL-3.0-or-later
// bare-dialog: the floor of the start-up and memory figures. A plain QDialog with stock Qt
// widgets in place of the window's controls (same template, positions, texts, list rows and
// columns), no workers, no feed, no web. Same probes as vennor-probe.
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "ProbeCommon.h"
#include "platform/qt/DialogUnits.h"
#include "res/Resources.h"

namespace {

// Builds one fixed-size dialog from a resource template and runs it until it closes. main()
// settles the font first, because the base units that map every template rectangle to pixels come
// from it. It then passes each template item to MakeControl(), which picks a stock widget by
// window class, and places what comes back. kLists supplies the table sizes.
struct ListShape {
  int id, rows, columns;
};
constexpr ListShape kLists[] = {{IDC_PICK_LIST1, 6, 4}, {IDC_PICK_LIST2, 6, 4}, {IDC_PICK_LIST3, 4, 4},
                                {IDC_PICK_LIST4, 4, 4}, {IDC_RANKING_LIST, 20, 13}};

// The parent owns the returned widget. A window class without a case gives nullptr, which main()
// skips.
QWidget* MakeControl(const DlgItemTemplate& item, QWidget* parent) {
  const QString text = QString::fromUtf16(item.text);
  switch (item.windowClass) {
    case DlgClass::Button:
      // The button type is a number in the low style bits, not a flag, so it is masked and
      // compared whole.
      if ((item.style & BS_TYPEMASK) == BS_GROUPBOX) return new QGroupBox(text, parent);
      return new QPushButton(text, parent);
    case DlgClass::Edit:
      if (item.style & ES_MULTILINE) return new QPlainTextEdit(text, parent);
      return new QLineEdit(text, parent);
    case DlgClass::Static:
      return new QLabel(text, parent);
    case DlgClass::ListView: {
      int rows = 0, columns = 0;
      // A list id missing from kLists leaves 0 by 0, an empty table.
      for (const ListShape& s : kLists)
        if (s.id == item.id) rows = s.rows, columns = s.columns;
      auto* table = new QTableWidget(rows, columns, parent);
      table->verticalHeader()->hide();
      // QTableWidget starts without items, so each cell gets its own: 20 x 13 = 260 for the
      // ranking list.
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) table->setItem(r, c, new QTableWidgetItem(QStringLiteral("--")));
      return table;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QFont font = QApplication::font();
  EnsureCjkFallback(font);
  QApplication::setFont(font);
  probe::InstallFromEnvironment();

  const DialogTemplate& tmpl = *FindDialogTemplate(IDD_VENNOR_DIALOG);
  const QFont dialogFont = DialogFont(tmpl);
  const QSize base = DialogBaseUnits(dialogFont);
  QDialog dialog;
  dialog.setWindowTitle(QString::fromUtf16(tmpl.caption));
  dialog.setFont(dialogFont);
  dialog.setFixedSize(MapDialogRect(base, 0, 0, tmpl.cx, tmpl.cy).size());
  for (std::size_t i = 0; i < tmpl.itemCount; ++i) {
    const DlgItemTemplate& item = tmpl.items[i];
    if (QWidget* control = MakeControl(item, &dialog)) {
      control->setGeometry(MapDialogRect(base, item.x, item.y, item.cx, item.cy));
      // Children would otherwise appear with the dialog, so items without WS_VISIBLE are hidden
      // explicitly.
      control->setVisible((item.style & WS_VISIBLE) != 0);
    }
  }
  // The dialog's result becomes the exit code: 0 when closed with Esc.
  return dialog.exec();
}
