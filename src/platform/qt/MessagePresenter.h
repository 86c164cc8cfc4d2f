#pragma once
// Where message boxes go. The window and the application show them through one of these,
// so tests can answer them without a person.
#include <QString>

class QWidget;

class IMessagePresenter {
 public:
  virtual ~IMessagePresenter() = default;
  // UI thread only. Shows `text` under `caption` with an OK button only, over `parent`, and
  // returns when it is dismissed (IDOK). With a parent the box is not modal: the parent
  // stays usable, and when the parent dialog finishes the box is dismissed. Null: no owner
  // window, modal.
  virtual int Show(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// QMessageBox. UI thread only.
class QtMessagePresenter : public IMessagePresenter {
 public:
  int Show(QWidget* parent, const QString& caption, const QString& text) override;
};

// One process-wide QtMessagePresenter. Any thread (it has no state).
IMessagePresenter& DefaultMessagePresenter();

// The application's name, the caption of every message box: "Vennor".
QString AppName();
