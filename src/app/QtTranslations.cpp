// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/Log.h"

// Loads the zh_CN qtbase catalogue from Qt's own translations folder and installs it, with the
// translator owned by the application object as its parent, unless loading or installing fails and
// it is deleted here.
bool InstallQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
      !QCoreApplication::installTranslator(translator)) {
    LogWarning(lcApp(), QStringLiteral("Qt's Chinese texts not found in %1 (package qt6-translations-l10n)").arg(dir));
    delete translator;
    return false;
  }
  return true;
}
