#include "platform/qt/MessagePresenter.h"

#include <QMessageBox>

#include "platform/qt/DialogUnits.h"
#include "platform/qt/WinDefs.h"

int QtMessagePresenter::Show(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  QFont font = box.font();
  EnsureCjkFallback(font);
  box.setFont(font);
  box.exec();
  return IDOK;
}

IMessagePresenter& DefaultMessagePresenter() {
  static QtMessagePresenter presenter;
  return presenter;
}

QString AppName() { return QStringLiteral("Vennor"); }
