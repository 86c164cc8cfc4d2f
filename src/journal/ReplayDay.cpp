// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal/ReplayDay.h"

#include <QFile>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace journal {

namespace {

// Why the reader would not open `path`, in the trader's words.
QString FileRefusal(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
    return QStringLiteral("找不到记录文件 %1: 还没有记录过推送").arg(path);
  if (!NotRegularFile(path).isEmpty()) return QStringLiteral("记录文件 %1 不是普通文件, 不能回放").arg(path);
  Database db;
  bool notRegular = false;
  QString why;
  if (db.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &notRegular, &why) != SQLITE_OK)
    return QStringLiteral("无法打开记录文件 %1").arg(path);
  int version = 0;
  switch (Inspect(db, &version)) {
    case FileKind::Newer:
      return QStringLiteral("记录文件 %1 来自更新版本的 Vennor (格式 %2), 本程序无法回放").arg(path).arg(version);
    case FileKind::Empty:
      return QStringLiteral("记录文件 %1 中还没有任何推送").arg(path);
    case FileKind::Foreign:
      return QStringLiteral("%1 不是 Vennor 的记录文件, 不能回放").arg(path);
    case FileKind::NotAJournal:
      return QStringLiteral("记录文件 %1 已损坏或不是数据库, 不能回放").arg(path);
    case FileKind::NotRegular:
      return QStringLiteral("记录文件 %1 不是普通文件, 不能回放").arg(path);
    default:
      return QStringLiteral("暂时无法读取记录文件 %1, 请稍后再试").arg(path);
  }
}

}  // namespace

bool ChooseReplayDay(const QString& path, QString* day, QString* refusal, QString* detail) {
  QString error;
  const auto reader = JournalReader::Open(path, &error);
  auto refuse = [&](const QString& text) {
    *refusal = text;
    if (detail) *detail = error;
    return false;
  };
  if (!reader) return refuse(FileRefusal(path));
  std::vector<QString> days;
  if (day->isEmpty()) {
    days = reader->Days(&error);
    if (!error.isEmpty()) return refuse(QStringLiteral("记录文件 %1 已损坏, 读不出其中的日期").arg(path));
    if (days.empty()) return refuse(QStringLiteral("记录文件 %1 中还没有任何一天的推送").arg(path));
    *day = days.back();
  }
  // The first frame of the day: a day that cannot even start is refused here; damage later
  // in the day ends the replay there, with the strip saying so.
  std::vector<StoredFrame> first;
  if (!reader->ReadDayAfter(*day, 0, 1, &first, &error))
    return refuse(QStringLiteral("记录文件 %1 已损坏, 读不出 %2 的推送").arg(path, *day));
  if (first.empty()) {
    days = reader->Days();
    QString known;
    if (!days.empty()) {
      // The latest few, which are the ones a trader looks for.
      const std::size_t from = days.size() > 5 ? days.size() - 5 : 0;
      QStringList names;
      for (std::size_t i = from; i < days.size(); ++i) names << days[i];
      known = QStringLiteral(" (有推送的日期: %1%2)").arg(from > 0 ? QStringLiteral("… ") : QString(), names.join(QStringLiteral(", ")));
    }
    return refuse(QStringLiteral("记录文件 %1 中没有 %2 的推送%3").arg(path, *day, known));
  }
  return true;
}

PassReader RecordedPasses() {
  return [](JournalReader&, const QString&, std::vector<PassEntry>* out, QString*, std::stop_token) {
    out->clear();
    return true;
  };
}

ReplayDay::ReplayDay(JournalReader& reader, QString day, std::vector<PassEntry> passes, int piece)
    : m_reader(reader), m_day(std::move(day)), m_piece(std::max(piece, 1)), m_passes(std::move(passes)) {}

bool ReplayDay::Next(Item* item, QString* error) {
  if (m_failed) return false;
  if (m_nextFrame == m_frames.size() && !m_lastPiece) {
    bool read = m_reader.ReadDayAfter(m_day, m_afterId, m_piece, &m_frames, error);
    if (!read && m_piece > 1) {
      // One row at a time from here: the frames before the damage still play.
      m_piece = 1;
      error->clear();
      read = m_reader.ReadDayAfter(m_day, m_afterId, m_piece, &m_frames, error);
    }
    if (!read) {
      m_failed = true;
      m_frames.clear();
      m_nextFrame = 0;
      return false;
    }
    m_nextFrame = 0;
    m_lastPiece = static_cast<int>(m_frames.size()) < m_piece;
    if (!m_frames.empty()) m_afterId = m_frames.back().id;
  }
  const bool frameLeft = m_nextFrame < m_frames.size();
  const bool passLeft = m_nextPass < m_passes.size();
  if (passLeft && (!frameLeft || m_passes[m_nextPass].atMs <= m_frames[m_nextFrame].atMs)) {
    item->kind = Item::Kind::Pass;
    item->pass = m_passes[m_nextPass++];
    item->atMs = item->pass.atMs;
    return true;
  }
  if (!frameLeft) return false;
  item->kind = Item::Kind::Frame;
  item->frame = std::move(m_frames[m_nextFrame++]);
  item->atMs = item->frame.atMs;
  return true;
}

}  // namespace journal
