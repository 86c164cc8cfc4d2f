// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "dayview/DayCharts.h"
#include "platform/Log.h"

namespace {

QString g_path;                // empty: DayChartsModulePath()'s default
QLibrary* g_library = nullptr;  // the module once loaded; never unloaded (its widgets' code)
IDayCharts* g_charts = nullptr;

}  // namespace

QString DayChartsModulePath() {
  if (!g_path.isEmpty()) return g_path;
  // VENNOR_MODULE_DIR: the module folder relative to the folder of the programs, known when
  // the build was configured (lib/<arch>/vennor installed, and the same in the build tree).
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" VENNOR_MODULE_DIR "/libvennor_daycharts.so"));
}

void SetDayChartsModulePath(const QString& path) { g_path = path; }

IDayCharts* LoadDayCharts(QString* error) {
  if (g_charts != nullptr) return g_charts;
  const QString path = DayChartsModulePath();
  auto* library = new QLibrary(path);
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  QString why;
  if (!library->load()) {
    why = library->errorString();
  } else if (const auto entry = reinterpret_cast<DayChartsEntry>(library->resolve(kDayChartsEntry)); entry == nullptr) {
    why = QStringLiteral("no entry %1").arg(QLatin1String(kDayChartsEntry));
  } else if ((g_charts = entry(kDayChartsInterface)) == nullptr) {
    why = QStringLiteral("built for another interface");
  }
  if (g_charts != nullptr) {
    g_library = library;
    return g_charts;
  }
  LogWarning(lcApp(), QStringLiteral("the chart module %1 cannot be loaded: %2").arg(path, why));
  if (library->isLoaded()) library->unload();
  delete library;
  if (error != nullptr) *error = QStringLiteral("无法载入图表组件 (%1)，图表不可用；其余内容照常显示。").arg(path);
  return nullptr;
}
