#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

bool InstallQtTranslations(const QLocale& locale) {
  if (locale.language() != QLocale::Chinese) return false;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
      !QCoreApplication::installTranslator(translator)) {
    std::fprintf(stderr, "vennor: Qt's Chinese texts not found in %s (package qt6-translations-l10n)\n",
                 qUtf8Printable(dir));
    delete translator;
    return false;
  }
  return true;
}
