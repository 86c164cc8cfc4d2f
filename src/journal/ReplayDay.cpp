// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal/ReplayDay.h"

#include <QStringList>

#include <algorithm>


namespace journal {

namespace {

// Why the reader would not open `path`, in the trader's words.
QString FileRefusal(const QString& path, ReadFault fault) {
  switch (fault) {
    case ReadFault::Missing: return QStringLiteral("找不到记录文件 %1: 还没有记录过推送").arg(path);
    case ReadFault::Empty: return QStringLiteral("记录文件 %1 中还没有任何推送").arg(path);
    case ReadFault::Newer: return QStringLiteral("记录文件 %1 来自更新版本的 Vennor, 本程序无法回放").arg(path);
    case ReadFault::Foreign: return QStringLiteral("%1 不是 Vennor 的记录文件, 不能回放").arg(path);
    case ReadFault::Damaged: return QStringLiteral("记录文件 %1 已损坏或不是数据库, 不能回放").arg(path);
    case ReadFault::Busy: return QStringLiteral("记录文件 %1 正被其他程序占用, 请稍后再试").arg(path);
    default:
      if (!NotRegularFile(path).isEmpty()) return QStringLiteral("记录文件 %1 不是普通文件, 不能回放").arg(path);
      return QStringLiteral("无法读取记录文件 %1").arg(path);
  }
}

}  // namespace

bool ChooseReplayDay(const QString& path, QString* day, QString* refusal, QString* detail) {
  QString error;
  ReadFault fault = ReadFault::None;
  const auto reader = JournalReader::Open(path, &error, &fault);
  auto refuse = [&](const QString& text) {
    *refusal = text;
    if (detail) *detail = error;
    return false;
  };
  if (!reader) return refuse(FileRefusal(path, fault));
  std::vector<QString> days;
  std::vector<StoredFrame> first;
  if (day->isEmpty()) {
    days = reader->Days(&error);
    if (!error.isEmpty()) return refuse(QStringLiteral("记录文件 %1 已损坏, 读不出其中的日期").arg(path));
    // The latest day with frames: a day may hold nothing but a replay's marker.
    for (auto it = days.rbegin(); it != days.rend() && first.empty(); ++it) {
      if (!reader->ReadDayAfter(*it, 0, 1, &first, &error))
        return refuse(QStringLiteral("记录文件 %1 已损坏, 读不出 %2 的推送").arg(path, *it));
      if (!first.empty()) *day = *it;
    }
    if (first.empty()) return refuse(QStringLiteral("记录文件 %1 中还没有任何一天的推送").arg(path));
  }
  // The first frame of the day: a day that cannot even start is refused here; damage later
  // in the day ends the replay there, with the strip saying so.
  if (first.empty() && !reader->ReadDayAfter(*day, 0, 1, &first, &error))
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

ReplayDay::ReplayDay(JournalReader& reader, QString day, int piece)
    : m_reader(reader), m_day(std::move(day)), m_piece(std::max(piece, 1)) {}

bool ReplayDay::Next(Item* item, QString* error, std::stop_token stop) {
  while (!m_failed) {
    if (m_next == m_rows.size()) {
      if (m_lastPiece) return false;
      bool read = m_reader.ReadEntriesAfter(m_day, m_afterId, m_piece, 0, &m_rows, error, nullptr, stop);
      if (!read && m_piece > 1 && !stop.stop_requested()) {
        // One row at a time from here: what came before the damage still plays.
        m_piece = 1;
        error->clear();
        read = m_reader.ReadEntriesAfter(m_day, m_afterId, m_piece, 0, &m_rows, error, nullptr, stop);
      }
      m_next = 0;
      if (!read) {
        m_failed = true;
        m_rows.clear();
        return false;
      }
      m_lastPiece = static_cast<int>(m_rows.size()) < m_piece;
      if (m_rows.empty()) return false;
      m_afterId = m_rows.back().id;
    }
    StoredFrame& row = m_rows[m_next++];
    if (row.kind == kPassKind) {
      if (!DecodePass(row, &item->pass)) {
        m_failed = true;
        *error = QStringLiteral("row %1 holds no pass").arg(row.id);
        return false;
      }
      item->kind = Item::Kind::Pass;
      item->atMs = row.atMs;
      return true;
    }
    if (row.kind == kEventKind || row.kind == kAlertKind) continue;
    item->kind = Item::Kind::Frame;
    item->atMs = row.atMs;
    item->frame = std::move(row);
    return true;
  }
  return false;
}

}  // namespace journal
