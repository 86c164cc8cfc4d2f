// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli settings [--config FILE]: what the programs read from the settings file, one
// JSON line per key of the table (a secret masked), then one line per problem the status
// strip would name. Exit status 1 when there is any.
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "Commands.h"
#include "JsonText.h"
#include "platform/ProgramOptions.h"
#include "session/SettingsCheck.h"
#include "settings/Settings.h"

// Loads one settings file and reports, key by key, the value in force and where it comes from,
// then the problems found. An empty value counts as missing. A choice always shows the option that
// Settings::Choice picks, while a whole number that is absent or refused falls back to its
// default, or to an empty "missing" value when it has none; other keys show their text as written.
// The mask is applied last, so that it covers defaults too, and an empty secret stays empty to
// show that it is not set; a refused text is repeated under "written", masked as well for a
// secret. The exit status rests on SettingsProblems alone, which looks at the settings as a whole,
// not on what the loop over the keys met.
int RunSettings(int argc, char** argv) {
  ProgramOptions p(QStringLiteral("vennor-cli settings"), QStringLiteral("[--config FILE]"),
                   QStringLiteral("Prints what the client reads from its settings file: {\"file\":PATH}, then for each key\n"
                                  "{\"key\":K,\"value\":V,\"from\":\"file\"|\"default\"|\"missing\"} (\"written\": a value that\n"
                                  "is not used; a secret shows as ********), then {\"problem\":TEXT} for each problem the\n"
                                  "status strip names. Exit status 1 when there is a problem."));
  p.AddValue(QStringLiteral("config"), QStringLiteral("FILE"), QStringLiteral("the settings file (default: as the window finds it)"));
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  if (p.IsSet(QStringLiteral("config")) && p.Text(QStringLiteral("config")).isEmpty())
    return p.Fail(QStringLiteral("--config needs a file name"));
  const QString path = p.IsSet(QStringLiteral("config")) ? p.Text(QStringLiteral("config")) : Settings::DefaultPath();
  const Settings settings = Settings::LoadFile(path);

  std::string line = "{\"file\":";
  AppendJsonString(line, QFileInfo(path).absoluteFilePath());
  PrintLine(line + "}");
  for (const SettingKey& key : kSettingKeys) {
    const auto it = settings.All().find(QString::fromLatin1(key.key));
    const bool present = it != settings.All().end() && !it->second.isEmpty();
    const QString written = present ? it->second : QString();
    QString value = written;
    const char* from = present ? "file" : "missing";
    // A whole number the check refuses is not used: the default (or nothing) stands instead.
    const bool unused = present && (key.Whole() || key.Choice()) && !SettingProblem(key, written).isEmpty();
    if (key.Choice()) {
      if (unused || !present) from = "default";
      value = QString::fromUtf8(key.choices[static_cast<std::size_t>(settings.Choice(SettingName(key)))]);
    } else if (key.Whole() && (unused || !present)) {
      from = key.byDefault ? "default" : "missing";
      value = key.byDefault ? QString::number(*key.byDefault) : QString();
    } else if (key.Whole()) {
      value = QString::number(settings.Integer(WholeSettingKey(key)));
    }
    if (key.secret && !value.isEmpty()) value = QStringLiteral("********");
    line = "{\"key\":";
    AppendJsonString(line, QString::fromLatin1(key.key));
    line += ",\"value\":";
    AppendJsonString(line, value);
    line += ",\"from\":\"";
    line += from;
    line += '"';
    if (unused) {
      line += ",\"written\":";
      AppendJsonString(line, key.secret ? QStringLiteral("********") : written);
    }
    PrintLine(line + "}");
  }
  const QStringList problems = SettingsProblems(settings);
  for (const QString& problem : problems) {
    line = "{\"problem\":";
    AppendJsonString(line, problem);
    PrintLine(line + "}");
  }
  return problems.isEmpty() ? 0 : 1;
}
