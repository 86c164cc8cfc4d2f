// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <fcntl.h>

#include "platform/FileWriter.h"
#include "platform/RegularFile.h"
#include "platform/XdgDirs.h"

namespace {

// Marks the file as ours: a JSON file of anything else at the path is foreign.
const QString kFormatKey = QStringLiteral("vennorWindowState");
constexpr int kFormat = 1;

const char* const kListKeys[kFeedListCount] = {"pick1", "pick2", "pick3", "pick4", "ranking"};

// A whole number within [lo, hi], or why not.
bool ReadInt(const QJsonValue& v, int lo, int hi, int& out, const QString& what, QString& why) {
  const double d = v.toDouble(std::nan(""));
  if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi) {
    why = QStringLiteral("%1 is not a whole number within [%2, %3]").arg(what).arg(lo).arg(hi);
    return false;
  }
  out = static_cast<int>(d);
  return true;
}

bool ReadBool(const QJsonValue& v, bool& out, const QString& what, QString& why) {
  if (!v.isBool()) {
    why = QStringLiteral("%1 is not true or false").arg(what);
    return false;
  }
  out = v.toBool();
  return true;
}

// The member `key` of `root` as an object; false (and why) when it is something else.
bool ReadObject(const QJsonObject& root, const QString& key, QJsonObject& out, QString& why) {
  const QJsonValue v = root.value(key);
  if (!v.isObject()) {
    why = QStringLiteral("%1 is not an object").arg(key);
    return false;
  }
  out = v.toObject();
  return true;
}

bool Parse(const QJsonObject& root, const std::array<int, kFeedListCount>& columnCounts, WindowState& state,
           QString& why) {
  if (root.value(kFormatKey).toInt(-1) != kFormat || !root.value(kFormatKey).isDouble()) {
    why = QStringLiteral("not a window state file of this program");
    return false;
  }
  if (root.contains(QStringLiteral("geometry"))) {
    QJsonObject o;
    if (!ReadObject(root, QStringLiteral("geometry"), o, why)) return false;
    int x = 0, y = 0, w = 0, h = 0;
    if (!ReadInt(o.value(QStringLiteral("x")), -kMaxWindowCoordinate, kMaxWindowCoordinate, x, QStringLiteral("geometry.x"), why) ||
        !ReadInt(o.value(QStringLiteral("y")), -kMaxWindowCoordinate, kMaxWindowCoordinate, y, QStringLiteral("geometry.y"), why) ||
        !ReadInt(o.value(QStringLiteral("width")), 1, kMaxWindowExtent, w, QStringLiteral("geometry.width"), why) ||
        !ReadInt(o.value(QStringLiteral("height")), 1, kMaxWindowExtent, h, QStringLiteral("geometry.height"), why))
      return false;
    state.geometry = QRect(x, y, w, h);
  }
  if (root.contains(QStringLiteral("maximised")) &&
      !ReadBool(root.value(QStringLiteral("maximised")), state.maximised, QStringLiteral("maximised"), why))
    return false;
  if (root.contains(QStringLiteral("rankingSort"))) {
    QJsonObject o;
    if (!ReadObject(root, QStringLiteral("rankingSort"), o, why)) return false;
    if (!ReadInt(o.value(QStringLiteral("column")), 0, std::max(0, columnCounts[kFeedListCount - 1] - 1), state.sortColumn,
                 QStringLiteral("rankingSort.column"), why) ||
        !ReadBool(o.value(QStringLiteral("ascending")), state.sortAscending, QStringLiteral("rankingSort.ascending"), why))
      return false;
  }
  if (root.contains(QStringLiteral("listZoom"))) {
    if (!ReadInt(root.value(QStringLiteral("listZoom")), std::begin(kListZoomSteps)[0], std::end(kListZoomSteps)[-1],
                 state.listZoom, QStringLiteral("listZoom"), why))
      return false;
    if (std::find(std::begin(kListZoomSteps), std::end(kListZoomSteps), state.listZoom) == std::end(kListZoomSteps)) {
      why = QStringLiteral("listZoom is not one of the zoom steps");
      return false;
    }
  }
  if (root.contains(QStringLiteral("columnWidths"))) {
    QJsonObject o;
    if (!ReadObject(root, QStringLiteral("columnWidths"), o, why)) return false;
    for (int i = 0; i < kFeedListCount; ++i) {
      const QString key = QString::fromLatin1(kListKeys[i]);
      if (!o.contains(key)) continue;
      const QJsonValue list = o.value(key);
      if (!list.isArray() || list.toArray().size() != columnCounts[static_cast<std::size_t>(i)]) {
        why = QStringLiteral("columnWidths.%1 is not a list of %2 widths").arg(key).arg(columnCounts[static_cast<std::size_t>(i)]);
        return false;
      }
      QList<int> widths;
      for (const QJsonValue& v : list.toArray()) {
        int w = 0;
        if (!ReadInt(v, 0, kMaxColumnWidth, w, QStringLiteral("a width in columnWidths.%1").arg(key), why)) return false;
        widths.append(w);
      }
      state.columnWidths[static_cast<std::size_t>(i)] = widths;
    }
  }
  return true;
}

}  // namespace

QString WindowStatePath() {
  return XdgBaseDir("XDG_STATE_HOME", ".local/state") + QStringLiteral("/vennor/window.json");
}

WindowState ReadWindowState(const QString& path, const std::array<int, kFeedListCount>& columnCounts,
                            QString* problem) {
  if (problem != nullptr) problem->clear();
  const RegularFile file = OpenRegularFile(path, O_RDONLY);
  if (!file.Ok()) {
    if (file.error != ENOENT && problem != nullptr) *problem = file.problem;
    return WindowState{};
  }
  QByteArray bytes;
  bool tooLarge = false;
  if (!ReadAllBounded(file, kMaxWindowStateBytes, bytes, &tooLarge)) {
    if (problem != nullptr)
      *problem = tooLarge ? QStringLiteral("larger than %1 bytes").arg(kMaxWindowStateBytes) : QStringLiteral("cannot be read");
    return WindowState{};
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    if (problem != nullptr)
      *problem = error.error != QJsonParseError::NoError
                     ? QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset)
                     : QStringLiteral("not a window state file of this program");
    return WindowState{};
  }
  WindowState state;
  QString why;
  if (!Parse(doc.object(), columnCounts, state, why)) {
    if (problem != nullptr) *problem = why;
    return WindowState{};
  }
  return state;
}

bool WriteWindowState(const QString& path, const WindowState& state, QString* problem) {
  QJsonObject root;
  root.insert(kFormatKey, kFormat);
  if (!state.geometry.isEmpty()) {
    root.insert(QStringLiteral("geometry"), QJsonObject{{QStringLiteral("x"), state.geometry.x()},
                                                        {QStringLiteral("y"), state.geometry.y()},
                                                        {QStringLiteral("width"), state.geometry.width()},
                                                        {QStringLiteral("height"), state.geometry.height()}});
  }
  root.insert(QStringLiteral("maximised"), state.maximised);
  root.insert(QStringLiteral("rankingSort"), QJsonObject{{QStringLiteral("column"), state.sortColumn},
                                                         {QStringLiteral("ascending"), state.sortAscending}});
  QJsonObject widths;
  for (int i = 0; i < kFeedListCount; ++i) {
    const QList<int>& list = state.columnWidths[static_cast<std::size_t>(i)];
    if (list.isEmpty()) continue;
    QJsonArray array;
    for (int w : list) array.append(w);
    widths.insert(QString::fromLatin1(kListKeys[i]), array);
  }
  root.insert(QStringLiteral("columnWidths"), widths);
  root.insert(QStringLiteral("listZoom"), state.listZoom);

  FileWriteOptions options;
  options.makeFolder = true;
  const FileWriteResult written = WriteFileWhole(path, QJsonDocument(root).toJson(QJsonDocument::Indented), options);
  if (!written.Ok() && problem != nullptr) *problem = written.problem;
  return written.Ok();
}

QRect PlaceOnScreens(const QRect& geometry, const QList<QRect>& screens) {
  if (screens.isEmpty() || geometry.isEmpty()) return geometry;
  // Its top band, where the title bar is grabbed, must lie on a screen: a piece at least 100
  // pixels wide (or the whole width) and 40 high (or the whole height).
  const QRect band(geometry.x(), geometry.y(), geometry.width(), std::min(geometry.height(), 40));
  for (const QRect& area : screens) {
    const QRect piece = band.intersected(area);
    if (piece.width() >= std::min(100, band.width()) && piece.height() >= band.height()) return geometry;
  }
  const QRect* best = &screens.front();
  qint64 bestOverlap = 0;
  for (const QRect& area : screens) {
    const QRect piece = geometry.intersected(area);
    const qint64 overlap = piece.isEmpty() ? 0 : static_cast<qint64>(piece.width()) * piece.height();
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = &area;
    }
  }
  const QSize size = geometry.size().boundedTo(best->size());
  const int x = std::clamp(geometry.x(), best->left(), best->left() + best->width() - size.width());
  const int y = std::clamp(geometry.y(), best->top(), best->top() + best->height() - size.height());
  return QRect(QPoint(x, y), size);
}
