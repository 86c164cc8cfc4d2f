// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli history: answers from the journal of the day's frames, one JSON object per
// line: the codes that entered a list, left it or moved in the ranking list, or with
// --frames the day's frames as `vennor-cli feed` prints them. Reads the journal only.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "exchange/BeijingTime.h"
#include "platform/ProgramOptions.h"
#include "FeedJson.h"
#include "JsonText.h"
#include "feed/RecordCode.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "surface/WindowSurface.h"
#include "web/QuoteBook.h"

namespace {

// Slot order is list id order (surface/WindowSurface.h): the ranking list is the last.
constexpr std::int32_t kRankingListId = kFirstListId + static_cast<int>(FeedList::Ranking);
constexpr int kReadPiece = 512;  // frames per read: no read stays open while lines are written

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// A code as a record can carry it: one to six characters (the decoder keeps six), none of
// them a space or a control character.
bool IsCode(const QString& code) {
  if (code.isEmpty() || code.size() > 6) return false;
  for (QChar c : code)
    if (c.isSpace() || c.category() == QChar::Other_Control) return false;
  return true;
}

struct Entry {
  QString code;
  int rank = 0;  // 1-based place in the frame
  std::array<std::uint8_t, PickRecord::kSize> bytes{};
};

const Entry* Find(const std::vector<Entry>& entries, const QString& code) {
  for (const Entry& e : entries)
    if (e.code == code) return &e;
  return nullptr;
}

class EventPrinter {
 public:
  EventPrinter(QString code, const QuoteBook& names) : m_code(std::move(code)), m_names(names) {}

  void Frame(const journal::StoredFrame& f) {
    std::vector<Entry> now;
    const auto* records = reinterpret_cast<const std::uint8_t*>(f.payload.constData());
    for (int i = 0; i < f.RecordCount() && i < kSlotRecords; ++i) {
      Entry e;
      std::memcpy(e.bytes.data(), records + i * PickRecord::kSize, PickRecord::kSize);
      e.code = m_codes.Decode(e.bytes.data());
      e.rank = i + 1;
      // A code listed twice in one frame counts at its first place.
      if (!Find(now, e.code)) now.push_back(std::move(e));
    }
    std::vector<Entry>& before = m_lists[f.listId];
    for (const Entry& e : before)
      if (!Find(now, e.code)) Print("leave", f, e, 0);
    for (const Entry& e : now) {
      const Entry* old = Find(before, e.code);
      if (!old)
        Print("enter", f, e, 0);
      else if (f.listId == kRankingListId && old->rank != e.rank)
        Print("rank", f, e, old->rank);
    }
    before = std::move(now);
  }

 private:
  void Print(const char* type, const journal::StoredFrame& f, const Entry& e, int oldRank) {
    if (!m_code.isEmpty() && e.code != m_code) return;
    std::string line = std::string("{\"type\":\"") + type + "\",\"time\":";
    AppendJsonString(line, BeijingDateTime(f.atMs).toString(QStringLiteral("HH:mm:ss.zzz")));
    line += ",\"atMs\":" + std::to_string(f.atMs) + ",\"listId\":" + std::to_string(f.listId) + ",\"code\":";
    AppendJsonString(line, e.code);
    line += ",\"name\":";
    if (const auto name = m_names.LookupName(e.code))
      AppendJsonString(line, *name);
    else
      line += "null";
    if (oldRank > 0) line += ",\"oldRank\":" + std::to_string(oldRank);
    line += ",\"rank\":" + std::to_string(e.rank) + ",\"values\":{";
    AppendRecordFields(line, PickRecord::Decode(e.bytes.data()));
    line += "}}";
    PrintLine(line);
  }

  const QString m_code;
  const QuoteBook& m_names;
  RecordCodeDecoder m_codes;
  std::map<std::int32_t, std::vector<Entry>> m_lists;  // list id -> what it held last
};

// True when the list frame `f` holds `code`.
bool Holds(const journal::StoredFrame& f, const QString& code, RecordCodeDecoder& codes) {
  const auto* records = reinterpret_cast<const std::uint8_t*>(f.payload.constData());
  for (int i = 0; i < f.RecordCount() && i < kSlotRecords; ++i)
    if (codes.Decode(records + i * PickRecord::kSize) == code) return true;
  return false;
}

}  // namespace

int RunHistory(int argc, char** argv) {
  QString day = BeijingDate(QDateTime::currentMSecsSinceEpoch()).toString(Qt::ISODate);
  QString path = journal::DefaultJournalPath();
  QString code;
  std::int32_t listId = 0;
  ProgramOptions p(QStringLiteral("vennor-cli history"),
                   QStringLiteral("[--date YYYY-MM-DD] [--list ID] [--code CODE] [--frames] [--journal PATH]"),
                   QStringLiteral("Answers from the journal for the day: a line for each code entering a list (enter),\n"
                                  "leaving it (leave) and moving in the ranking list 1004 (rank), with names from\n"
                                  "CodeNameMap.txt in the current directory."));
  p.AddValue(QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"), QStringLiteral("the exchange's day, a Beijing date (default: today's)"));
  p.AddValue(QStringLiteral("list"), QStringLiteral("ID"), QStringLiteral("keep one list (1000..1004)"));
  p.AddValue(QStringLiteral("code"), QStringLiteral("CODE"), QStringLiteral("keep one code"));
  p.AddFlag({QStringLiteral("frames")},
            QStringLiteral("print the day's list and notice frames as `vennor-cli feed` does"));
  p.AddValue(QStringLiteral("journal"), QStringLiteral("PATH"),
             QStringLiteral("the journal (default: $XDG_DATA_HOME/vennor/journal.sqlite)"));
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  const bool frames = p.IsSet(QStringLiteral("frames"));
  if (p.IsSet(QStringLiteral("date"))) {
    day = p.Text(QStringLiteral("date"));
    if (!journal::IsDay(day)) return p.BadValue(QStringLiteral("date"), day);
  }
  if (p.IsSet(QStringLiteral("list")) &&
      !p.Whole(QStringLiteral("list"), kFirstListId, kFirstListId + kListCount - 1, listId))
    return 2;
  if (p.IsSet(QStringLiteral("code"))) {
    code = p.Text(QStringLiteral("code"));
    if (!IsCode(code)) return p.BadValue(QStringLiteral("code"), code);
  }
  if (p.IsSet(QStringLiteral("journal"))) {
    path = p.Text(QStringLiteral("journal"));
    if (path.isEmpty()) return p.BadValue(QStringLiteral("journal"), path);
  }

  QString error;
  const auto reader = journal::JournalReader::Open(path, &error);
  if (!reader) {
    std::fprintf(stderr, "vennor-cli history: %s\n", error.toUtf8().constData());
    return 1;
  }
  QuoteBook names(SnapshotConfig{});
  if (!frames) names.LoadFile();
  EventPrinter events(code, names);
  RecordCodeDecoder codes;

  std::vector<journal::StoredFrame> piece;
  std::int64_t after = 0;
  do {
    if (!reader->ReadDayAfter(day, after, kReadPiece, &piece, &error)) {
      std::fprintf(stderr, "vennor-cli history: cannot read %s: %s\n", path.toUtf8().constData(), error.toUtf8().constData());
      return 1;
    }
    for (const journal::StoredFrame& f : piece) {
      after = f.id;
      const bool list = f.kind == kListFrameKind;
      if (listId != 0 && (!list || f.listId != listId)) continue;
      if (!frames) {
        if (list) events.Frame(f);
      } else if (!list) {
        if (code.isEmpty() && f.kind == kNoticeFrameKind) PrintLine(NoticeLine(f.NoticeText()));
      } else if (code.isEmpty() || Holds(f, code, codes)) {
        PrintLine(ListFrameLine(f.listId, f.RecordCount(), reinterpret_cast<const std::uint8_t*>(f.payload.constData()), codes));
      }
    }
    std::fflush(stdout);
  } while (piece.size() == static_cast<std::size_t>(kReadPiece));
  if (std::ferror(stdout)) return 1;
  return 0;
}
