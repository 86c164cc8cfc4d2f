// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window (设置): every key of the settings table in groups (推送, 行情, 名称缓存,
// 提醒, 显示, 其他), each in the control its kind takes: an on/off key (bounds 0 and 1) a check
// box, a whole number a spin box held to its bounds, a choice key a combo box of its words,
// the token a password field, any other key a
// text field checked as it is typed, by the rules Login's check uses. A key the file lacks
// shows its default and is written only once changed; a value the control cannot show (out
// of bounds, not a number) is named beside it, the control shows the default, and the file's
// text stays unless the control is changed. The form scrolls inside a window no larger than
// its screen's available area, 保存 and 取消 always below it; 取消, Esc and the close box ask
// first when there are unsaved changes. Saving
// reads the file again and edits it as it is then: only the values edited, or, when the file
// is gone or was changed elsewhere since the window read it, every value the form shows;
// every other line (comments, unknown keys, other sections, line ends) stays as it is. The
// file is replaced whole by the one file writer (mode 0600, a missing folder made 0700; a
// link is followed to the file it names); a failed write leaves it byte for byte and the
// window says why. A file whose reading found problems of structure is never written.
//
// Thread contract: UI thread only.
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <map>

class IMessagePresenter;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class WholeSpinBox;
struct SettingKey;

class SettingsDialog : public QDialog {
 public:
  // Reads the file at `path`. `loggedIn`: the session has started, so most changes wait for
  // a new Login (NeedsNewLogin()). `presenter` asks before unsaved changes are dropped (null:
  // the default message boxes).
  SettingsDialog(const QString& path, bool loggedIn, QWidget* parent = nullptr, IMessagePresenter* presenter = nullptr);
  // A window going away with its parent tells no one it finished: what finished() reaches
  // would find this object half destroyed.
  ~SettingsDialog() override;

  // The control of a key of the table (null for any other): a QLineEdit, a QCheckBox, a
  // QComboBox or a QAbstractSpinBox. For tests and the window.
  QWidget* Field(const QString& key) const;
  template <class T>
  T* FieldAs(const QString& key) const {
    return qobject_cast<T*>(Field(key));
  }
  // What is wrong with a field, as shown beside it; empty when nothing is.
  QString FieldError(const QString& key) const;
  // What a save writes for a key: the control's value once changed, else the file's text.
  QString Value(const QString& key) const;
  // A control changed since the file was read or saved.
  bool HasChanges() const;
  // The line under the fields: why the file cannot be saved, or why saving failed.
  QString Message() const;
  // The area the form scrolls in.
  QScrollArea* Form() const { return m_scroll; }

  // Checks every field and writes the file. False, and the file untouched, when a field is
  // refused, the file had problems of structure, or the folder or file cannot be written
  // (Message() says which). A saved file then sets the autostart entry (StartWithDesktop).
  bool Save();
  // True once Save wrote the file; the keys it changed.
  bool Saved() const { return m_saved; }
  const QStringList& ChangedKeys() const { return m_changed; }
  // A saved change that the running session does not take up.
  bool NeedsNewLogin() const;

  // Save, then close when it succeeded. The Save button's action.
  void accept() override;
  // Close without saving; with unsaved changes only once the trader chose 放弃. 取消, Esc and
  // the close box.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Row {
    const SettingKey* entry = nullptr;
    QWidget* control = nullptr;
    QLineEdit* edit = nullptr;
    QCheckBox* check = nullptr;
    WholeSpinBox* spin = nullptr;
    QComboBox* combo = nullptr;  // a choice key: its words
    QLabel* error = nullptr;
    QString fileText;      // the value as read or saved ("" when the key was missing)
    QString shownAtStart;  // what the control showed then
    QString readProblem;   // the file's value that the control cannot show
  };
  static QString Shown(const Row& row);
  static bool Touched(const Row& row) { return Shown(row) != row.shownAtStart; }
  static QString MeantValue(const Row& row) { return Touched(row) ? Shown(row) : row.fileText; }
  static QString TypedProblem(const Row& row);
  void ShowRowError(Row& row, const QString& problem);
  void UpdateRowError(const QString& key);
  void AddRow(const SettingKey& entry, const QString& caption, class QFormLayout* form, QWidget* page,
              const std::map<QString, QString>& values);
  void FitToScreen(class QScreen* screen);
  void ShowMessage(const QString& text);

  const QString m_path;
  const bool m_loggedIn;
  IMessagePresenter& m_presenter;
  std::map<QString, Row> m_rows;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_page = nullptr;
  QLabel* m_message = nullptr;
  QPushButton* m_saveButton = nullptr;
  QStringList m_readProblems;  // of the file's structure; non-empty: Save is refused
  bool m_seenExists = false;   // the file as the window last read or wrote it
  QByteArray m_seenBytes;
  bool m_saved = false;
  bool m_fitted = false;  // to the screen it showed on
  QStringList m_changed;
};

// The keys a running session reads again by itself (the window reads them when used).
bool TakesEffectWithoutLogin(const QString& key);
