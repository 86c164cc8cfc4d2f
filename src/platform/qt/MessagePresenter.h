// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where message boxes go. The window and the application show them through one of these,
// so tests can answer them without a person.
#include <QPointer>
#include <QString>
#include <QWidget>

class IMessagePresenter {
 public:
  virtual ~IMessagePresenter() = default;
  // UI thread only. Shows `text` under `caption` with an OK button only, over `parent`, and
  // returns when it is dismissed (IDOK). With a parent the box is not modal: the parent
  // stays usable, and when the parent dialog finishes the box is dismissed. Null: no owner
  // window, modal.
  virtual int Show(QWidget* parent, const QString& caption, const QString& text) = 0;
  // UI thread only. The same box over `parent`, without waiting: returns at once with the
  // box, which goes when it is dismissed, when `parent`'s dialog finishes, or when the caller
  // closes it. Null when there is nothing to close. Base: Show, then null.
  virtual QPointer<QWidget> Open(QWidget* parent, const QString& caption, const QString& text);
  // UI thread only. A question over `parent`, modal to its window, with two answers: true for
  // `yes`, false for `no` (also Esc, the close box, and `parent` going away). Base: false,
  // the answer that loses nothing.
  virtual bool Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes, const QString& no);
};

// QMessageBox. UI thread only.
class QtMessagePresenter : public IMessagePresenter {
 public:
  int Show(QWidget* parent, const QString& caption, const QString& text) override;
  QPointer<QWidget> Open(QWidget* parent, const QString& caption, const QString& text) override;
  bool Ask(QWidget* parent, const QString& caption, const QString& text, const QString& yes, const QString& no) override;
};

// One process-wide QtMessagePresenter. Any thread (it has no state).
IMessagePresenter& DefaultMessagePresenter();

// The application's name, the caption of every message box: "Vennor".
QString AppName();
