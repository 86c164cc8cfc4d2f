// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <memory>

#include "dayview/DayCharts.h"
#include "platform/Log.h"

namespace {

QString g_path;  // empty: DayChartsModulePath()'s default
// The module once loaded, and its charts: kept to the process's end (its widgets' code).
QLibrary* g_library = nullptr;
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
  if (g_library != nullptr) return g_charts;
  const QString path = DayChartsModulePath();
  auto library = std::make_unique<QLibrary>(path);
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
    g_library = library.release();
    return g_charts;
  }
  LogWarning(lcApp(), QStringLiteral("the chart module %1 cannot be loaded: %2").arg(path, why));
  if (library->isLoaded()) library->unload();
  if (error != nullptr) *error = QStringLiteral("无法载入图表组件 (%1)，图表不可用；其余内容照常显示。").arg(path);
  return nullptr;
}
