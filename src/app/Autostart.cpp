// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/FileWriter.h"
#include "platform/XdgDirs.h"
#include "VennorVersion.h"

namespace {

// Builds the text of a desktop entry and writes it to the user's autostart folder, or removes it
// from there. ApplyAutostart takes the text from AutostartEntryText, which prefers a copy of the
// installed entry and otherwise composes one, passing the program path and the data folder through
// the escaping helpers. An empty text means that no entry can be made, and nothing is written
// then.
QString EntryName() { return QStringLiteral(VENNOR_APP_ID ".desktop"); }

// A value ends with its line, so a break inside a path would start a new key. Other control
// characters count as breaks too.
bool HasLineBreak(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return true;
  return false;
}

// A value of the entry's string type: a backslash is written twice.
QString EntryString(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

// One argument of Exec: quoted, with the characters that quoting leaves special escaped, and
// % written twice (field codes); then as a string value.
QString ExecArgument(const QString& argument) {
  QString quoted;
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // The string escape comes last because it must also double the backslashes added above: /opt/a$b
  // is first quoted as "/opt/a\$b" and then written as "/opt/a\\$b".
  return EntryString(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

// The launcher's working folder, where CodeNameMap.txt lives.
QString DataFolder() { return XdgBaseDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/vennor"); }

}  // namespace

QString AutostartEntryPath() {
  return XdgBaseDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/autostart/") + EntryName();
}

QByteArray AutostartEntryText() {
  const QString installed = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, EntryName());
  if (!installed.isEmpty()) {
    QFile file(installed);
    // An installed entry that is over 64 KiB, cannot be opened or lacks the leading group header
    // is passed over for the composed one.
    if (QFileInfo(installed).size() <= 64 * 1024 && file.open(QIODevice::ReadOnly)) {
      const QByteArray text = file.readAll();
      if (text.startsWith("[Desktop Entry]")) return text;
    }
  }
  const QString program = QCoreApplication::applicationFilePath();
  const QString folder = DataFolder();
  if (program.isEmpty() || HasLineBreak(program) || HasLineBreak(folder)) return {};
  QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Vennor\nName[zh_CN]=Vennor 选股\n");
  text += QStringLiteral("Exec=") + ExecArgument(program) + QLatin1Char('\n');
  // Path is a plain string value, not a command line, so it takes neither the quotes nor the
  // doubled % of Exec.
  text += QStringLiteral("Path=") + EntryString(folder) + QLatin1Char('\n');
  text += QStringLiteral("Icon=vennor\nTerminal=false\n");
  return text.toUtf8();
}

QString ApplyAutostart(bool on) {
  const QString path = AutostartEntryPath();
  if (!on) {
    // exists() follows links and is false for a dangling one, so the link itself is asked about
    // first and still gets removed. No entry at all counts as done.
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path)) return {};
    QFile file(path);
    return file.remove() ? QString() : QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
  }
  const QByteArray text = AutostartEntryText();
  if (text.isEmpty()) return QStringLiteral("the program's path cannot be written into a desktop entry");
  QDir().mkpath(DataFolder());  // the entry's working folder, as the launcher makes it
  FileWriteOptions options;
  options.makeFolder = true;
  options.folderMode = 0700;
  const FileWriteResult written = WriteFileWhole(path, text, options);
  return written.Ok() ? QString() : QStringLiteral("cannot write %1: %2").arg(written.target.isEmpty() ? path : written.target, written.problem);
}
