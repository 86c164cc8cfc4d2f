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
#include "FeedJson.h"
#include "JsonText.h"
#include "feed/RecordCode.h"
#include "feed/Wire.h"
#include "journal/JournalFile.h"
#include "surface/WindowSurface.h"
#include "web/QuoteBook.h"

namespace {

constexpr const char* kUsage =
    "usage: vennor-cli history [--date YYYY-MM-DD] [--list ID] [--code CODE] [--frames] [--journal PATH]\n"
    "  Answers from the journal (default: $XDG_DATA_HOME/vennor/journal.sqlite) for the day\n"
    "  (default: today): a line for each code entering a list (enter), leaving it (leave) and\n"
    "  moving in the ranking list 1004 (rank), with names from CodeNameMap.txt in the current\n"
    "  directory. --frames prints the day's list and notice frames as `vennor-cli feed` does.\n"
    "  --list keeps one list (1000..1004), --code one code.\n";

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
  EventPrinter(QString code, const QuoteBookStore& names) : m_code(std::move(code)), m_names(names) {}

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
    AppendJsonString(line, QDateTime::fromMSecsSinceEpoch(f.atMs).toString(QStringLiteral("HH:mm:ss.zzz")));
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
  const QuoteBookStore& m_names;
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

int BadValue(const char* option, const char* value) {
  std::fprintf(stderr, "vennor-cli history: bad value for %s: %s\n%s", option, value, kUsage);
  return 2;
}

}  // namespace

int RunHistory(int argc, char** argv) {
  QString day = QDate::currentDate().toString(Qt::ISODate);
  QString path = journal::DefaultJournalPath();
  QString code;
  std::int32_t listId = 0;
  bool frames = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--frames") {
      frames = true;
      continue;
    }
    if (a != "--date" && a != "--list" && a != "--code" && a != "--journal") {
      std::fprintf(stderr, "vennor-cli history: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vennor-cli history: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    const QString value = QString::fromLocal8Bit(v);
    if (a == "--date") {
      if (!journal::IsDay(value)) return BadValue("--date", v);
      day = value;
    } else if (a == "--list") {
      bool ok = false;
      const int id = value.toInt(&ok);
      if (!ok || id < kFirstListId || id >= kFirstListId + kListCount || value != QString::number(id))
        return BadValue("--list", v);
      listId = id;
    } else if (a == "--code") {
      if (!IsCode(value)) return BadValue("--code", v);
      code = value;
    } else {
      if (value.isEmpty()) return BadValue("--journal", v);
      path = value;
    }
  }

  QString error;
  const auto reader = journal::JournalReader::Open(path, &error);
  if (!reader) {
    std::fprintf(stderr, "vennor-cli history: %s\n", error.toUtf8().constData());
    return 1;
  }
  QuoteBookStore names(SnapshotConfig{});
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
