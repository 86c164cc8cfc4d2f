// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program's command line read by Qt's QCommandLineParser, with the texts all of Vennor's
// programs share: help that starts "usage: PROGRAM ..." on standard output, "PROGRAM VERSION"
// for --version, and whatever is not understood named on standard error, status 2.
// Main thread only, before any other thread starts. Needs no QCoreApplication.
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdio>

class ProgramOptions {
 public:
  // `program` names the program in every text ("feed-server", "vennor-cli feed"); `usage`
  // follows "usage: " (more lines may follow it); `description` comes before the options.
  // `version` is printed by --version; empty: no --version option.
  ProgramOptions(QString program, QString usage, QString description, QString version = QString());

  // An option without a value; `names` without dashes ("frames", {"h", "help"}).
  void AddFlag(const QStringList& names, const QString& help);
  // An option with a value, shown as `valueName` in the help.
  void AddValue(const QString& name, const QString& valueName, const QString& help);
  // Arguments after the first positional one are left to that one (a command and its options).
  void StopAtFirstPositional();

  // `args` begins with the program's name. Returns -1 to go on, or the exit status: 0 after the
  // help or the version on `out`, 2 after a message on `err`. Positional arguments are refused
  // unless StopAtFirstPositional was called.
  int Parse(const QStringList& args, std::FILE* out = stdout, std::FILE* err = stderr);

  bool IsSet(const QString& name) const { return m_parser.isSet(name); }
  QString Text(const QString& name) const { return m_parser.value(name); }
  QStringList Texts(const QString& name) const { return m_parser.values(name); }
  QStringList Positional() const { return m_parser.positionalArguments(); }
  // The options given, as "--name", in the order given (repeats included).
  QStringList Given() const;

  // The value of `name` as a number in [low, high] (strtod's forms), cast to T; false after a
  // "bad value" message on `err`. Only for options that were given.
  template <class T>
  bool Number(const QString& name, double low, double high, T& out, std::FILE* err = stderr) const {
    return Read(name, low, high, false, out, err);
  }
  // The same for a whole decimal number: digits, a sign before them allowed.
  template <class T>
  bool Whole(const QString& name, double low, double high, T& out, std::FILE* err = stderr) const {
    return Read(name, low, high, true, out, err);
  }

  // Writes "PROGRAM: MESSAGE (see --help)" and the usage line on `err`; returns 2.
  int Fail(const QString& message, std::FILE* err = stderr) const;
  // Fail with "bad value for --NAME: VALUE".
  int BadValue(const QString& name, const QString& value, std::FILE* err = stderr) const;
  // The full help text.
  QString HelpText() const;

  // argv as the parser takes it.
  static QStringList Arguments(int argc, char** argv);

 private:
  bool ReadNumber(const QString& name, double low, double high, bool whole, double& out, std::FILE* err) const;
  template <class T>
  bool Read(const QString& name, double low, double high, bool whole, T& out, std::FILE* err) const {
    double d = 0;
    if (!ReadNumber(name, low, high, whole, d, err)) return false;
    out = static_cast<T>(d);
    return true;
  }
  bool TakesValue(const QString& name) const;

  QString m_program, m_usage, m_version;
  QStringList m_valueNames;
  bool m_positional = false;
  QCommandLineParser m_parser;
};
