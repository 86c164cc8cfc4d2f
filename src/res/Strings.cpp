// SPDX-License-Identifier: GPL-3.0-or-later
// The string table and the icon.
#include <QFile>

#include "res/Resources.h"

// Outside any namespace, as Q_INIT_RESOURCE requires: pulls the embedded files of this
// static library into the program.
static void InitEmbeddedResources() { Q_INIT_RESOURCE(vennor); }

QString LoadResString(int id) {
  switch (id) {
    case IDS_SOCKETS_INIT_FAILED: return QStringLiteral("Windows 套接字初始化失败。");
    default: return QString();
  }
}

QIcon LoadResIcon(int id) {
  if (id != IDR_MAINFRAME) return QIcon();
  InitEmbeddedResources();
  QIcon icon;
  for (const char* size : {"16", "32", "48", "256"})
    icon.addFile(QStringLiteral(":/vennor/icon-%1.png").arg(QLatin1String(size)));
  return icon;
}
