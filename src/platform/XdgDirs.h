// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's XDG base folders. Header only, so that every library can use it. Any thread.
#include <QDir>
#include <QStandardPaths>
#include <QString>

// The folder `variable` names (XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME), or
// $HOME/`underHome` when it is unset, empty or relative (the base-directory rules count a
// relative one as invalid).
inline QString XdgBaseDir(const char* variable, const char* underHome) {
  const QString base = QString::fromLocal8Bit(qgetenv(variable));
  if (!base.isEmpty() && QDir::isAbsolutePath(base)) return base;
  return QDir::homePath() + QLatin1Char('/') + QLatin1String(underHome);
}

// The user's runtime folder: $XDG_RUNTIME_DIR when it is set, ours and private, else a private
// folder of the user's that Qt makes (mode 0700) and checks; empty when neither can be had.
inline QString XdgRuntimeDir() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }
