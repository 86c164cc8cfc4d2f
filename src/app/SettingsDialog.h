// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings window (设置): every key of the settings table in groups (推送, 行情, 名称缓存,
// 提醒, 其他), each checked by the rules Login's check uses before anything is written. Saving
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

class QLabel;
class QLineEdit;
class QPushButton;

class SettingsDialog : public QDialog {
 public:
  // Reads the file at `path`. `loggedIn`: the session has started, so most changes wait for
  // a new Login (NeedsNewLogin()).
  SettingsDialog(const QString& path, bool loggedIn, QWidget* parent = nullptr);
  // A window going away with its parent tells no one it finished: what finished() reaches
  // would find this object half destroyed.
  ~SettingsDialog() override;

  // The field of a key of the table (null for any other). For tests and the window.
  QLineEdit* Field(const QString& key) const;
  // What is wrong with a field, as shown beside it; empty when nothing is.
  QString FieldError(const QString& key) const;
  // The line under the fields: why the file cannot be saved, or why saving failed.
  QString Message() const;

  // Checks every field and writes the file. False, and the file untouched, when a field is
  // refused, the file had problems of structure, or the folder or file cannot be written
  // (Message() says which).
  bool Save();
  // True once Save wrote the file; the keys it changed.
  bool Saved() const { return m_saved; }
  const QStringList& ChangedKeys() const { return m_changed; }
  // A saved change that the running session does not take up.
  bool NeedsNewLogin() const;

  // Save, then close when it succeeded. The Save button's action.
  void accept() override;

 private:
  struct Row {
    QLineEdit* edit = nullptr;
    QLabel* error = nullptr;
    QString original;  // the value as read ("" when the key was missing)
  };
  void ShowMessage(const QString& text);

  const QString m_path;
  const bool m_loggedIn;
  std::map<QString, Row> m_rows;
  QLabel* m_message = nullptr;
  QPushButton* m_saveButton = nullptr;
  QStringList m_readProblems;  // of the file's structure; non-empty: Save is refused
  bool m_seenExists = false;   // the file as the window last read or wrote it
  QByteArray m_seenBytes;
  bool m_saved = false;
  QStringList m_changed;
};

// The keys a running session reads again by itself (the window reads them when used).
bool TakesEffectWithoutLogin(const QString& key);
