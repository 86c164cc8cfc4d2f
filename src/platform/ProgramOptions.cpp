// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProgramOptions.h"

#include <cmath>
#include <cstdlib>

namespace {

// Wraps a QCommandLineParser so that a program declares its options, parses once, and then reads
// typed values. The constructor registers help and, when there is a version text, the version;
// further options and StopAtFirstPositional must come before Parse, because they change how it
// reads the line. Parse answers with an exit status or -1 to go on. Errors pass through Fail,
// which writes the message with the usage and yields status 2; ReadNumber reports the same way but
// returns false.
void Write(std::FILE* to, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
}

// The name of an option argument: "--port=1" and "-port" give "port".
QString NameOf(const QString& arg) {
  QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
  const qsizetype eq = name.indexOf(u'=');
  return eq < 0 ? name : name.left(eq);
}

}  // namespace

ProgramOptions::ProgramOptions(QString program, QString usage, QString description, QString version)
    : m_program(std::move(program)), m_usage(std::move(usage)), m_version(std::move(version)) {
  // Makes "-port" one option named port instead of the bundled letters p, o, r and t, which is why
  // NameOf accepts one dash or two.
  m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  m_parser.setApplicationDescription(description);
  AddFlag({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("this text"));
  if (!m_version.isEmpty()) AddFlag({QStringLiteral("version")}, QStringLiteral("the version"));
}

void ProgramOptions::AddFlag(const QStringList& names, const QString& help) {
  m_parser.addOption(QCommandLineOption(names, help));
}

void ProgramOptions::AddValue(const QString& name, const QString& valueName, const QString& help) {
  m_parser.addOption(QCommandLineOption(name, help, valueName));
  // Kept so that Parse can tell a value option left without its value from Qt's other errors.
  m_valueNames << name;
}

void ProgramOptions::StopAtFirstPositional() {
  // Parse reads this flag to accept positional arguments; the parser mode set next only stops it
  // from treating what follows the first one as options.
  m_positional = true;
  m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
}

QString ProgramOptions::HelpText() const {
  // Qt's text begins with a line of its own ("Usage: ..."); ours takes its place.
  const QString qt = m_parser.helpText();
  // If the text had no newline, indexOf would give -1 and mid(0) would keep all of it.
  const qsizetype firstLineEnd = qt.indexOf(u'\n');
  return QStringLiteral("usage: ") + m_program + u' ' + m_usage + u'\n' + qt.mid(firstLineEnd + 1);
}

int ProgramOptions::Parse(const QStringList& args, std::FILE* out, std::FILE* err) {
  // parse() reports failure by its return value, where process() would print and exit by itself.
  // The result is held back because help and version are honoured even when it is false.
  const bool parsed = m_parser.parse(args);
  // Help and version win over anything else on the line, as in most programs.
  if (m_parser.isSet(QStringLiteral("help"))) {
    Write(out, HelpText());
    return 0;
  }
  // The option is registered only when there is a version text, so the parser is asked about it
  // only then.
  if (!m_version.isEmpty() && m_parser.isSet(QStringLiteral("version"))) {
    Write(out, m_program + u' ' + m_version + u'\n');
    return 0;
  }
  if (!parsed) {
    // Names come back from the parser without dashes, so the arguments are searched for the one
    // that was typed; the "=value" part is cut from the message.
    const QStringList unknown = m_parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      // Named as it was written.
      for (qsizetype i = 1; i < args.size(); ++i)
        if (args[i].startsWith(u'-') && NameOf(args[i]) == unknown.first())
          return Fail(QStringLiteral("unknown option ") + args[i].section(u'=', 0, 0), err);
      return Fail(QStringLiteral("unknown option --") + unknown.first(), err);
    }
    // Qt's other error: a value option last on the line, without its value.
    if (args.size() > 1 && args.last().startsWith(u'-') && TakesValue(NameOf(args.last())))
      return Fail(QStringLiteral("--") + NameOf(args.last()) + QStringLiteral(" needs a value"), err);
    return Fail(m_parser.errorText(), err);
  }
  if (!m_positional && !m_parser.positionalArguments().isEmpty())
    return Fail(QStringLiteral("unexpected argument ") + m_parser.positionalArguments().first(), err);
  return -1;
}

QStringList ProgramOptions::Given() const {
  QStringList given;
  // Names come as they were typed, so "-h" is listed as "--h", not "--help".
  for (const QString& name : m_parser.optionNames()) given << QStringLiteral("--") + name;
  return given;
}

int ProgramOptions::Fail(const QString& message, std::FILE* err) const {
  Write(err, m_program + QStringLiteral(": ") + message + QStringLiteral(" (see --help)\nusage: ") + m_program + u' ' +
                 m_usage + u'\n');
  return 2;
}

int ProgramOptions::BadValue(const QString& name, const QString& value, std::FILE* err) const {
  return Fail(QStringLiteral("bad value for --") + name + QStringLiteral(": ") + value, err);
}

bool ProgramOptions::TakesValue(const QString& name) const { return m_valueNames.contains(name); }

bool ProgramOptions::ReadNumber(const QString& name, double low, double high, bool whole, double& out,
                                std::FILE* err) const {
  const QString text = m_parser.value(name);
  const QByteArray bytes = text.toLatin1();
  bool ok = !text.isEmpty();
  double d = 0;
  if (ok && whole) {
    for (qsizetype i = 0; ok && i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      // A sign counts only in first place and with something after it: "-5" passes, while "-" and
      // "5-" are refused.
      ok = (c >= u'0' && c <= u'9') || (i == 0 && (c == u'-' || c == u'+') && text.size() > 1);
    }
    // toLongLong clears ok when the digits overflow 64 bits, so such a value is refused even if
    // the range is wide.
    d = ok ? static_cast<double>(text.toLongLong(&ok, 10)) : 0;
  } else if (ok) {
    char* end = nullptr;
    d = std::strtod(bytes.constData(), &end);
    // The end pointer must have moved and must stand on the terminator: "5x" stops at the x and
    // "abc" does not move at all, so both are refused.
    ok = end != bytes.constData() && *end == '\0' && text == QString::fromLatin1(bytes);
  }
  // NaN compares false with both bounds and would slip through the range test, hence the isfinite
  // check before it.
  if (!ok || !std::isfinite(d) || d < low || d > high) {
    BadValue(name, text, err);
    return false;
  }
  // Written only on success, so after a failure the caller's variable keeps its earlier value.
  out = d;
  return true;
}

QStringList ProgramOptions::Arguments(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}
