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
// Parse accepts this number alone, neither lower nor higher, so raising it makes each file already
// kept read as the defaults. A new optional key needs no raise: Parse passes over keys it does not
// know and leaves the default for those that are absent.
constexpr int kFormat = 1;

// Indexed by list number. The ranking list has to stay last, because Parse takes its column count
// from slot kFeedListCount - 1. These names are in the kept files: under a changed name an old
// entry is skipped without a problem being reported.
const char* const kListKeys[kFeedListCount] = {"pick1", "pick2", "pick3", "pick4", "ranking"};

// A whole number within [lo, hi], or why not.
bool ReadInt(const QJsonValue& v, int lo, int hi, int& out, const QString& what, QString& why) {
  // The bounds are tested while the value is still a double, since casting one that int cannot
  // hold, such as 1e20, is undefined. 3.0 passes as 3, 3.5 fails the floor test, and a missing
  // member arrives as an undefined value and fails isDouble.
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
  // An absent key gives an undefined value and is refused here like a wrong type, so callers for
  // whom the key is optional test contains() first.
  const QJsonValue v = root.value(key);
  if (!v.isObject()) {
    why = QStringLiteral("%1 is not an object").arg(key);
    return false;
  }
  out = v.toObject();
  return true;
}

// What each feed list's numbers under a key must be.
struct ListRule {
  int hi;             // the largest number; kAnyColumn: a column of the list
  bool allColumns;    // one number per column of the list; else fewer numbers than columns
  bool distinct;      // no number twice
};
// No real limit can be -1, as the numbers start at 0. ReadPerList replaces it with columns - 1 for
// the list at hand.
constexpr int kAnyColumn = -1;

// The lists of whole numbers per feed list under `key` (a list absent: left empty).
bool ReadPerList(const QJsonObject& root, const QString& key, const std::array<int, kFeedListCount>& columnCounts,
                 const ListRule& rule, std::array<QList<int>, kFeedListCount>& out, QString& why) {
  // An absent key is no error and leaves `out` untouched. On a later failure the lists already
  // accepted stay in `out`, so the caller must drop the whole state when this returns false.
  if (!root.contains(key)) return true;
  QJsonObject o;
  if (!ReadObject(root, key, o, why)) return false;
  for (int i = 0; i < kFeedListCount; ++i) {
    const QString list = QString::fromLatin1(kListKeys[i]);
    if (!o.contains(list)) continue;
    const int columns = columnCounts[static_cast<std::size_t>(i)];
    const QJsonValue v = o.value(list);
    // -1 stands for "not an array" and fails both forms of the test below. For a list of 5
    // columns, widths and order need exactly 5 numbers, while hidden columns may have 0 to 4,
    // which keeps one column shown.
    const int size = v.isArray() ? static_cast<int>(v.toArray().size()) : -1;
    if (rule.allColumns ? size != columns : (size < 0 || size >= columns)) {
      why = QStringLiteral("%1.%2 is not a list of %3%4 numbers")
                .arg(key, list, rule.allColumns ? QString() : QStringLiteral("fewer than "))
                .arg(columns);
      return false;
    }
    QList<int> values;
    for (const QJsonValue& item : v.toArray()) {
      int n = 0;
      if (!ReadInt(item, 0, rule.hi == kAnyColumn ? columns - 1 : rule.hi, n, QStringLiteral("a number in %1.%2").arg(key, list),
                   why))
        return false;
      // Together with allColumns and the range 0 to columns - 1, this makes the list a
      // permutation: as many different numbers as there are columns, so none is missing.
      if (rule.distinct && values.contains(n)) {
        why = QStringLiteral("%1.%2 holds %3 twice").arg(key, list).arg(n);
        return false;
      }
      values.append(n);
    }
    out[static_cast<std::size_t>(i)] = values;
  }
  return true;
}

bool Parse(const QJsonObject& root, const std::array<int, kFeedListCount>& columnCounts, WindowState& state,
           QString& why) {
  // Tested before the other members, so that a foreign file is reported as foreign and not by
  // whichever member happens to fail first.
  if (root.value(kFormatKey).toInt(-1) != kFormat || !root.value(kFormatKey).isDouble()) {
    why = QStringLiteral("not a window state file of this program");
    return false;
  }
  if (root.contains(QStringLiteral("geometry"))) {
    QJsonObject o;
    if (!ReadObject(root, QStringLiteral("geometry"), o, why)) return false;
    int x = 0, y = 0, w = 0, h = 0;
    // Once the object is there, all four members are required. Width and height start at 1, so a
    // geometry that was read is never empty, and an empty one can mean "none kept".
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
    // The max keeps the range at [0, 0] for a list without columns, where columns - 1 would give
    // an upper bound of -1 and refuse even the default column 0.
    if (!ReadInt(o.value(QStringLiteral("column")), 0, std::max(0, columnCounts[kFeedListCount - 1] - 1), state.sortColumn,
                 QStringLiteral("rankingSort.column"), why) ||
        !ReadBool(o.value(QStringLiteral("ascending")), state.sortAscending, QStringLiteral("rankingSort.ascending"), why))
      return false;
  }
  if (root.contains(QStringLiteral("listZoom"))) {
    // The first and last steps serve as bounds, which relies on kListZoomSteps being ascending.
    // The range alone is not enough: 105 lies within 80 to 200 and is refused by the search that
    // follows.
    if (!ReadInt(root.value(QStringLiteral("listZoom")), std::begin(kListZoomSteps)[0], std::end(kListZoomSteps)[-1],
                 state.listZoom, QStringLiteral("listZoom"), why))
      return false;
    if (std::find(std::begin(kListZoomSteps), std::end(kListZoomSteps), state.listZoom) == std::end(kListZoomSteps)) {
      why = QStringLiteral("listZoom is not one of the zoom steps");
      return false;
    }
  }
  if (!ReadPerList(root, QStringLiteral("columnWidths"), columnCounts, {kMaxColumnWidth, true, false}, state.columnWidths, why) ||
      !ReadPerList(root, QStringLiteral("columnOrder"), columnCounts, {kAnyColumn, true, true}, state.columnOrder, why) ||
      !ReadPerList(root, QStringLiteral("hiddenColumns"), columnCounts, {kAnyColumn, false, true}, state.hiddenColumns, why))
    return false;
  // The file may name hidden columns in any order; sorted, two states that hide the same columns
  // compare equal.
  for (QList<int>& hidden : state.hiddenColumns) std::sort(hidden.begin(), hidden.end());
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
    // A missing file is the normal first run, so it gives the defaults without a problem for the
    // log.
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
  // Parse fills `state` as it goes, so after a failure it may be half read. A fresh WindowState is
  // returned instead: one bad value discards the whole file.
  if (!Parse(doc.object(), columnCounts, state, why)) {
    if (problem != nullptr) *problem = why;
    return WindowState{};
  }
  return state;
}

bool WriteWindowState(const QString& path, const WindowState& state, QString* problem) {
  QJsonObject root;
  root.insert(kFormatKey, kFormat);
  // An empty geometry is left out, not written with a width of 0, which Parse would refuse along
  // with the rest of the file.
  if (!state.geometry.isEmpty()) {
    root.insert(QStringLiteral("geometry"), QJsonObject{{QStringLiteral("x"), state.geometry.x()},
                                                        {QStringLiteral("y"), state.geometry.y()},
                                                        {QStringLiteral("width"), state.geometry.width()},
                                                        {QStringLiteral("height"), state.geometry.height()}});
  }
  root.insert(QStringLiteral("maximised"), state.maximised);
  root.insert(QStringLiteral("rankingSort"), QJsonObject{{QStringLiteral("column"), state.sortColumn},
                                                         {QStringLiteral("ascending"), state.sortAscending}});
  const auto perList = [&root](const char* key, const std::array<QList<int>, kFeedListCount>& lists) {
    QJsonObject o;
    for (int i = 0; i < kFeedListCount; ++i) {
      const QList<int>& list = lists[static_cast<std::size_t>(i)];
      // A missing list reads back as the template's. Written as an empty array, widths or order
      // would fail the column count on the next read.
      if (list.isEmpty()) continue;
      QJsonArray array;
      for (int n : list) array.append(n);
      o.insert(QString::fromLatin1(kListKeys[i]), array);
    }
    root.insert(QString::fromLatin1(key), o);
  };
  perList("columnWidths", state.columnWidths);
  perList("columnOrder", state.columnOrder);
  perList("hiddenColumns", state.hiddenColumns);
  root.insert(QStringLiteral("listZoom"), state.listZoom);

  FileWriteOptions options;
  options.makeFolder = true;
  const FileWriteResult written = WriteFileWhole(path, QJsonDocument(root).toJson(QJsonDocument::Indented), options);
  if (!written.Ok() && problem != nullptr) *problem = written.problem;
  return written.Ok();
}

QRect PlaceOnScreens(const QRect& geometry, const QMargins& frame, const QList<QRect>& screens) {
  if (screens.isEmpty() || geometry.isEmpty()) return geometry;
  const QRect framed = geometry.marginsAdded(frame);
  for (const QRect& area : screens)
    if (area.contains(framed)) return geometry;
  // The first screen stands unless another has a strictly larger overlap, so ties go to the
  // earlier screen and a window off every screen goes to the first.
  const QRect* best = &screens.front();
  qint64 bestOverlap = 0;
  for (const QRect& area : screens) {
    const QRect piece = framed.intersected(area);
    const qint64 overlap = piece.isEmpty() ? 0 : static_cast<qint64>(piece.width()) * piece.height();
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = &area;
    }
  }
  // The room inside the screen for the window within its frame.
  const QRect room = best->marginsRemoved(frame);
  // With a 1920x1080 screen at 0,0 and a frame of 30 on top and 4 elsewhere, the room is 1912x1046
  // at 4,30. A 2000x600 window at 1500,900 becomes 1912x600 at 4,476, its frame ending exactly at
  // 1080. The 1x1 floor covers a frame that leaves no room at all.
  const QSize size = geometry.size().boundedTo(room.size()).expandedTo(QSize(1, 1));
  // left + width is used because QRect::right() is one pixel less. The inner max keeps the upper
  // bound from falling below the lower one when the 1x1 floor exceeds the room; std::clamp is
  // undefined for such bounds.
  const int x = std::clamp(geometry.x(), room.left(), std::max(room.left(), room.left() + room.width() - size.width()));
  const int y = std::clamp(geometry.y(), room.top(), std::max(room.top(), room.top() + room.height() - size.height()));
  return QRect(QPoint(x, y), size);
}
