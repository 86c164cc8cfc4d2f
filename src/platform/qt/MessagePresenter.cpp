// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/MessagePresenter.h"

#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "platform/qt/DialogUnits.h"
#include "platform/qt/PlainText.h"
#include "platform/qt/WinDefs.h"

namespace {

// The box every message shows in: `text` as plain text (it may quote a server, a path or a
// name), set only once the box is plain; Chinese glyphs in its font.
void PrepareBox(QMessageBox& box, const QString& text) {
  MakePlain(&box);
  box.setText(text);
  QFont font = box.font();
  EnsureCjkFallback(font);
  box.setFont(font);
}

}  // namespace

int QtMessagePresenter::Show(QWidget* parent, const QString& caption, const QString& text) {
  if (parent == nullptr) {
    QMessageBox box(QMessageBox::NoIcon, caption, QString(), QMessageBox::Ok);
    PrepareBox(box, text);
    box.exec();
    return IDOK;
  }
  // Over its window but not modal to it: the window stays usable and can always be closed,
  // and closing it dismisses the box (the caller is released as if OK had been pressed).
  // On the heap: the window owns it and may go first.
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, caption, QString(), QMessageBox::Ok, parent);
  PrepareBox(*box, text);
  box->setWindowModality(Qt::NonModal);
  QEventLoop loop;
  QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
  QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
  if (auto* owner = qobject_cast<QDialog*>(parent->window()))
    QObject::connect(owner, &QDialog::finished, box, &QDialog::reject);
  box->show();
  loop.exec();
  delete box.data();
  return IDOK;
}

QPointer<QWidget> IMessagePresenter::Open(QWidget* parent, const QString& caption, const QString& text) {
  Show(parent, caption, text);
  return nullptr;
}

QPointer<QWidget> QtMessagePresenter::Open(QWidget* parent, const QString& caption, const QString& text) {
  if (parent == nullptr) {
    Show(parent, caption, text);
    return nullptr;
  }
  auto* box = new QMessageBox(QMessageBox::NoIcon, caption, QString(), QMessageBox::Ok, parent);
  PrepareBox(*box, text);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (auto* owner = qobject_cast<QDialog*>(parent->window()))
    QObject::connect(owner, &QDialog::finished, box, &QDialog::reject);
  box->show();
  return box;
}

bool IMessagePresenter::Ask(QWidget*, const QString&, const QString&, const QString&, const QString&) { return false; }

bool QtMessagePresenter::Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes,
                             const QString& no) {
  // On the heap with its parent: the parent may go while the box waits.
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, caption, QString(), QMessageBox::NoButton, parent);
  PrepareBox(*box, text);
  QPushButton* yesButton = box->addButton(yes, QMessageBox::DestructiveRole);
  QPushButton* noButton = box->addButton(no, QMessageBox::RejectRole);
  box->setDefaultButton(noButton);
  box->setEscapeButton(noButton);
  box->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  QEventLoop loop;
  QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
  QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
  box->show();
  loop.exec();
  const bool answer = box && box->clickedButton() == yesButton;
  delete box.data();
  return answer;
}

IMessagePresenter& DefaultMessagePresenter() {
  static QtMessagePresenter presenter;
  return presenter;
}

QString AppName() { return QStringLiteral("Vennor"); }
