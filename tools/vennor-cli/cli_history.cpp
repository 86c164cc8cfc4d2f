// SPDX-License-Identifier: GPL-3.0-or-later
// vennor-cli history: answers from the journal of the day, one JSON object per line: the
// codes that entered a list, left it or moved in the ranking list, with the window's own
// events (logins, closes, outages, replays) between them; with --frames the day's frames as
// `vennor-cli feed` prints them, with their time; with --alerts the day's alerts; with
// --summary --code a stock's day as 今日轨迹 shows it. Reads the journal only.
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <array>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "exchange/BeijingTime.h"
#include "platform/ProgramOptions.h"
#include "FeedJson.h"
#include "JsonText.h"
#include "feed/RecordCode.h"
#include "feed/Wire.h"
#include "journal/DayQuery.h"
#include "journal/JournalFile.h"
#include "lists/ListTitles.h"
#include "platform/XdgDirs.h"
#include "surface/WindowSurface.h"
#include "web/QuoteBook.h"

namespace {

// Slot order is list id order (surface/WindowSurface.h): the ranking list is the last.
constexpr std::int32_t kRankingListId = kFirstListId + static_cast<int>(FeedList::Ranking);
constexpr int kReadPiece = 512;  // frames per read: no read stays open while lines are written

// An id outside the known lists gives a null string. The ids run from 1000 to 1004, so 1004
// becomes index 4, the last entry of kFeedLists.
QString TitleOf(std::int32_t listId) {
  const int i = listId - kFirstListId;
  return i >= 0 && i < kFeedListCount ? ListTitle(kFeedLists[i]) : QString();
}

// "time":"HH:mm:ss.zzz","atMs":N (Beijing time), no braces; `key` "from" gives "from" and
// "fromMs".
void AppendTime(std::string& line, const char* key, std::int64_t atMs) {
  const std::string name(key);
  line += "\"" + name + "\":";
  AppendJsonString(line, BeijingDateTime(atMs).toString(QStringLiteral("HH:mm:ss.zzz")));
  line += ",\"" + (name == "time" ? std::string("at") : name) + "Ms\":" + std::to_string(atMs);
}

// ,"list":"title"
void AppendTitle(std::string& line, std::int32_t listId) {
  line += ",\"list\":";
  AppendJsonString(line, TitleOf(listId));
}

// A list's id from what --list gave: the id or the list's title.
std::int32_t ListIdOf(const QString& text) {
  for (int i = 0; i < kFeedListCount; ++i) {
    const std::int32_t id = kFirstListId + i;
    if (text == QString::number(id) || text == ListTitle(kFeedLists[i])) return id;
  }
  // Zero can mean "no such list" because the ids start at kFirstListId. RunHistory uses the same 0
  // for "no list filter", so it has to refuse this result before filtering.
  return 0;
}

// The window's events as their own lines; Connected is left out (every outage's end has one).
const char* EventType(journal::SessionEvent e) {
  switch (e) {
    case journal::SessionEvent::Login: return "login";
    case journal::SessionEvent::WindowClosed: return "window_closed";
    case journal::SessionEvent::OutageStart: return "outage_start";
    case journal::SessionEvent::OutageEnd: return "outage_end";
    case journal::SessionEvent::Replay: return "replay";
    case journal::SessionEvent::Connected: return nullptr;
  }
  // Reached only for a value outside the enumerators. PrintEvent skips the row for it, as it does
  // for Connected.
  return nullptr;
}

// Where CodeNameMap.txt is read from: the current folder when it has one, else the folder the
// window runs in (its menu entry starts it in $XDG_DATA_HOME/vennor).
QString NamesFolder() {
  if (QFileInfo::exists(QStringLiteral("CodeNameMap.txt"))) return QString();
  return XdgBaseDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/vennor");
}

// A code as a record can carry it: one to six characters (the decoder keeps six), none of
// them a space or a control character.
bool IsCode(const QString& code) {
  // size() counts UTF-16 units, so a character outside the basic plane takes two of the six.
  if (code.isEmpty() || code.size() > 6) return false;
  for (QChar c : code)
    if (c.isSpace() || c.category() == QChar::Other_Control) return false;
  return true;
}

// Keeps the whole record beside its code, so that a leave line can still print the values the code
// had in the last frame that held it.
struct Entry {
  QString code;
  int rank = 0;  // 1-based place in the frame
  std::array<std::uint8_t, PickRecord::kSize> bytes{};
};

// Gives null when the code is absent. The pointer leads into `entries` and is good only until that
// vector is changed or moved from.
const Entry* Find(const std::vector<Entry>& entries, const QString& code) {
  for (const Entry& e : entries)
    if (e.code == code) return &e;
  return nullptr;
}

// Turns successive frames of a list into enter, leave and rank lines by comparing each frame with
// the one before it for the same list id. It keeps a reference to the quote book, which must
// outlive it.
class EventPrinter {
 public:
  EventPrinter(QString code, const QuoteBook& names) : m_code(std::move(code)), m_names(names) {}

  // The window's lists start empty again (a new run, or the feed gone): what comes next enters.
  void Reset() { m_lists.clear(); }

  // Leaves are printed first, in their old order, then enters and moves in the new order. If the
  // ranking list goes from A, B, C to B, D, the lines are: leave A (rank 1), leave C (rank 3),
  // rank B (oldRank 2, rank 1), enter D (rank 2). A frame without records makes every code of that
  // list leave.
  void Frame(const journal::StoredFrame& f) {
    std::vector<Entry> now;
    const auto* records = reinterpret_cast<const std::uint8_t*>(f.payload.constData());
    for (int i = 0; i < f.RecordCount() && i < kSlotRecords; ++i) {
      Entry e;
      // The bytes are copied because the entry stays in m_lists after the frame's payload is gone.
      std::memcpy(e.bytes.data(), records + i * PickRecord::kSize, PickRecord::kSize);
      e.code = m_codes.Decode(e.bytes.data());
      // The rank is the place in the frame, not in `now`, so a repeated code leaves a hole: A, A,
      // B gives A rank 1 and B rank 3.
      e.rank = i + 1;
      // A code listed twice in one frame counts at its first place.
      if (!Find(now, e.code)) now.push_back(std::move(e));
    }
    // The first frame of a list, or the first after Reset, finds an empty vector here, so each of
    // its codes enters.
    std::vector<Entry>& before = m_lists[f.listId];
    // `e` comes from the older frame: a leave line carries the last rank and values the code had,
    // with the time of the frame that no longer holds it.
    for (const Entry& e : before)
      if (!Find(now, e.code)) Print("leave", f, e, 0);
    for (const Entry& e : now) {
      // Points into `before`, so `before` must stay untouched until this loop is done.
      const Entry* old = Find(before, e.code);
      if (!old)
        Print("enter", f, e, 0);
      else if (f.listId == kRankingListId && old->rank != e.rank)
        Print("rank", f, e, old->rank);
    }
    // Replaces the state only after both comparisons. A list that did not change is stored again
    // too, with its newer values.
    before = std::move(now);
  }

 private:
  // Ranks start at 1, so an oldRank of 0 is free to mean "none" and leaves the key out.
  void Print(const char* type, const journal::StoredFrame& f, const Entry& e, int oldRank) {
    // The code filter acts on output only; m_lists holds the full frames whichever code was asked
    // for.
    if (!m_code.isEmpty() && e.code != m_code) return;
    std::string line = std::string("{\"type\":\"") + type + "\",\"time\":";
    AppendJsonString(line, BeijingDateTime(f.atMs).toString(QStringLiteral("HH:mm:ss.zzz")));
    line += ",\"atMs\":" + std::to_string(f.atMs) + ",\"listId\":" + std::to_string(f.listId);
    AppendTitle(line, f.listId);
    line += ",\"code\":";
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
  // Stops at kSlotRecords as EventPrinter::Frame does, so both look at the same records of a
  // frame.
  const auto* records = reinterpret_cast<const std::uint8_t*>(f.payload.constData());
  for (int i = 0; i < f.RecordCount() && i < kSlotRecords; ++i)
    if (codes.Decode(records + i * PickRecord::kSize) == code) return true;
  return false;
}

void PrintEvent(const journal::EventEntry& e) {
  const char* type = EventType(e.event);
  if (!type) return;
  std::string line = std::string("{\"type\":\"") + type + "\",";
  AppendTime(line, "time", e.atMs);
  line += ",\"detail\":";
  AppendJsonString(line, e.detail);
  line += "}";
  PrintLine(line);
}

// A frame's line as `feed` prints it, with its time (and a list's title) at the end.
void PrintFrame(std::string line, const journal::StoredFrame& f) {
  // `line` must be a JSON object with at least one member, because what follows starts with a
  // comma: {"a":1} becomes {"a":1,"time":...,"atMs":...}.
  line.pop_back();  // the closing brace
  if (f.kind == kListFrameKind) AppendTitle(line, f.listId);
  line += ",";
  AppendTime(line, "time", f.atMs);
  line += "}";
  PrintLine(line);
}

void PrintAlert(const journal::AlertEntry& a, const QuoteBook& names) {
  std::string line = "{\"type\":\"alert\",";
  AppendTime(line, "time", a.atMs);
  line += ",\"rule\":";
  AppendJsonString(line, a.rule);
  line += ",\"code\":";
  AppendJsonString(line, a.code);
  line += ",\"name\":";
  // The name stored with the alert wins. The quote book is asked only when that is empty and there
  // is a code to ask for; otherwise the line says null.
  const std::optional<QString> name = !a.name.isEmpty() ? std::optional<QString>(a.name)
                                      : a.code.isEmpty() ? std::nullopt : names.LookupName(a.code);
  if (name) AppendJsonString(line, *name);
  else line += "null";
  line += ",\"listId\":" + std::to_string(a.listId) + ",\"list\":";
  // A listId of 0 stands for an alert without a list id, whose stored title is printed instead.
  AppendJsonString(line, a.listId != 0 ? TitleOf(a.listId) : a.listTitle);
  line += ",\"rank\":" + std::to_string(a.rank);
  // The pairs hold pointers to the alert's own strings, so none is copied. The keys go out in the
  // order written here.
  for (const auto& [key, text] : {std::pair{"price", &a.price}, std::pair{"change", &a.change}, std::pair{"summary", &a.summary},
                                  std::pair{"body", &a.body}}) {
    line += std::string(",\"") + key + "\":";
    AppendJsonString(line, *text);
  }
  line += "}";
  PrintLine(line);
}

// The figures of ReadTrack in one line; with `listId` only that list's stay.
void PrintSummary(const journal::DayTrack& t, std::int32_t listId) {
  std::string line = "{\"type\":\"summary\",\"day\":";
  AppendJsonString(line, t.day);
  line += ",\"code\":";
  AppendJsonString(line, t.code);
  line += ",\"name\":";
  if (t.name.isEmpty()) line += "null";
  else AppendJsonString(line, t.name);
  line += ",\"lists\":[";
  bool first = true;
  for (const auto& stay : t.stays) {
    // The filter narrows only the "lists" array. The ranks, the enter and leave counts and the
    // gaps below stay those of the whole track.
    if (listId != 0 && stay.listId != listId) continue;
    if (!first) line += ",";
    first = false;
    line += "{\"listId\":" + std::to_string(stay.listId);
    AppendTitle(line, stay.listId);
    // The minutes are rounded to one decimal: 95000 ms / 60000 is 1.583 and prints as 1.6.
    // msInList keeps the exact figure.
    line += ",\"entries\":" + std::to_string(stay.entries) + ",\"msInList\":" + std::to_string(stay.msInList) +
            ",\"minutes\":" + QString::number(static_cast<double>(stay.msInList) / 60000.0, 'f', 1).toStdString() + ",\"firstEnter\":";
    // Zero marks a stay without a first entry: firstEnter is then null and firstEnterMs is left
    // out.
    if (stay.firstEnterMs == 0) {
      line += "null";
    } else {
      AppendJsonString(line, BeijingDateTime(stay.firstEnterMs).toString(QStringLiteral("HH:mm:ss.zzz")));
      line += ",\"firstEnterMs\":" + std::to_string(stay.firstEnterMs);
    }
    line += "}";
  }
  // enters and leaves are counted over t.events by its flag, not added up from the stays above.
  line += "],\"bestRank\":" + std::to_string(t.bestRank) + ",\"latestRank\":" + std::to_string(t.latestRank) +
          ",\"enters\":" + std::to_string(std::count_if(t.events.begin(), t.events.end(), [](const auto& e) { return e.enter; })) +
          ",\"leaves\":" + std::to_string(std::count_if(t.events.begin(), t.events.end(), [](const auto& e) { return !e.enter; })) +
          ",\"gaps\":[";
  first = true;
  for (const journal::Gap& g : t.gaps) {
    if (!first) line += ",";
    first = false;
    line += std::string("{\"why\":\"") + (g.why == journal::Gap::Why::FeedDown ? "feed_down" : "window_closed") + "\",";
    AppendTime(line, "from", g.fromMs);
    line += ",";
    AppendTime(line, "to", g.toMs);
    line += "}";
  }
  line += "]}";
  PrintLine(line);
}

// Writes to standard error, so standard output carries JSON lines only, and returns the exit
// status for the caller to pass on.
int Failed(const QString& path, const QString& error) {
  std::fprintf(stderr, "vennor-cli history: cannot read %s: %s\n", path.toUtf8().constData(), error.toUtf8().constData());
  return 1;
}

}  // namespace

// Checks all options before it opens the journal, then takes one of three ways: the summary, the
// alerts, or a walk through the day's rows that serves both the default output and --frames. A
// journal that cannot be read and a failed write to standard output both end in status 1.
int RunHistory(int argc, char** argv) {
  // The day is counted in Beijing time whatever the machine's zone: at 17:00 UTC it is already
  // 01:00 of the next day there.
  QString day = BeijingDate(QDateTime::currentMSecsSinceEpoch()).toString(Qt::ISODate);
  QString path = journal::DefaultJournalPath();
  QString code;
  std::int32_t listId = 0;
  QString lists;
  // Built before the options are parsed because it is part of the help text.
  for (int i = 0; i < kFeedListCount; ++i)
    lists += QStringLiteral("\n  %1  %2").arg(kFirstListId + i).arg(ListTitle(kFeedLists[i]));
  ProgramOptions p(QStringLiteral("vennor-cli history"),
                   QStringLiteral("[--date YYYY-MM-DD] [--list ID|TITLE] [--code CODE] [--frames | --alerts | --summary]"
                                  " [--journal PATH]"),
                   QStringLiteral("Answers from the journal for the day: a line for each code entering a list (enter),\n"
                                  "leaving it (leave) and moving in the ranking list 1004 (rank), and for the window's\n"
                                  "logins, closes, outages and replays; names from CodeNameMap.txt in the current\n"
                                  "directory, else in $XDG_DATA_HOME/vennor (where the window keeps it). The lists:") +
                       lists);
  p.AddValue(QStringLiteral("date"), QStringLiteral("YYYY-MM-DD"), QStringLiteral("the exchange's day, a Beijing date (default: today's)"));
  p.AddValue(QStringLiteral("list"), QStringLiteral("ID|TITLE"), QStringLiteral("keep one list: its id (1000..1004) or its title"));
  p.AddValue(QStringLiteral("code"), QStringLiteral("CODE"), QStringLiteral("keep one code"));
  p.AddFlag({QStringLiteral("frames")},
            QStringLiteral("print the day's list and notice frames as `vennor-cli feed` does, each with its time"));
  p.AddFlag({QStringLiteral("alerts")}, QStringLiteral("print the day's alerts, in the order they came"));
  p.AddFlag({QStringLiteral("summary")},
            QStringLiteral("with --code: the stock's day in one line (entries, minutes and first entry per list, best and "
                           "latest rank, the gaps), the figures 今日轨迹 shows"));
  p.AddValue(QStringLiteral("journal"), QStringLiteral("PATH"),
             QStringLiteral("the journal (default: $XDG_DATA_HOME/vennor/journal.sqlite)"));
  // A negative status means carry on; zero or more is the exit status of a run that ends here.
  if (const int status = p.Parse(ProgramOptions::Arguments(argc, argv)); status >= 0) return status;
  const bool frames = p.IsSet(QStringLiteral("frames"));
  const bool alerts = p.IsSet(QStringLiteral("alerts"));
  const bool summary = p.IsSet(QStringLiteral("summary"));
  if (int(frames) + int(alerts) + int(summary) > 1) return p.Fail(QStringLiteral("--frames, --alerts and --summary exclude each other"));
  if (p.IsSet(QStringLiteral("date"))) {
    day = p.Text(QStringLiteral("date"));
    if (!journal::IsDay(day)) return p.BadValue(QStringLiteral("date"), day);
  }
  if (p.IsSet(QStringLiteral("list"))) {
    listId = ListIdOf(p.Text(QStringLiteral("list")));
    if (listId == 0) return p.BadValue(QStringLiteral("list"), p.Text(QStringLiteral("list")));
  }
  if (p.IsSet(QStringLiteral("code"))) {
    code = p.Text(QStringLiteral("code"));
    // --summary puts a second condition on the code, the one journal::IsTrackCode sets for a
    // track.
    if (!IsCode(code) || (summary && !journal::IsTrackCode(code))) return p.BadValue(QStringLiteral("code"), code);
  }
  if (summary && code.isEmpty()) return p.Fail(QStringLiteral("--summary needs --code"));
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
  QuoteBook names(SnapshotConfig{}, NamesFolder());
  // The lines of --frames carry no names, so the file is not read for them.
  if (!frames) names.LoadFile();

  if (summary) {
    journal::DayTrack track;
    // A code without a known name goes in with an empty one; PrintSummary writes null if the
    // track's name is still empty.
    if (!journal::ReadTrack(*reader, day, code, names.LookupName(code).value_or(QString()), &track, &error)) return Failed(path, error);
    PrintSummary(track, listId);
    return OutputFailed() ? 1 : 0;
  }
  if (alerts) {
    std::vector<journal::AlertEntry> found;
    if (!journal::ReadAlerts(*reader, day, &found, &error)) return Failed(path, error);
    // Walked from the back, which gives the order in which the alerts came, as the help text says.
    for (auto a = found.rbegin(); a != found.rend(); ++a)
      if ((code.isEmpty() || a->code == code) && (listId == 0 || a->listId == listId)) PrintAlert(*a, names);
    return OutputFailed() ? 1 : 0;
  }

  EventPrinter events(code, names);
  RecordCodeDecoder codes;
  std::vector<journal::StoredFrame> piece;
  std::int64_t after = 0;
  // A piece shorter than kReadPiece is the last. With 1200 rows the reads bring 512, 512 and 176;
  // with exactly 1024 a third read brings none and ends the loop.
  do {
    if (!reader->ReadEntriesAfter(day, after, kReadPiece, 0, &piece, &error)) return Failed(path, error);
    for (const journal::StoredFrame& f : piece) {
      // Set before any `continue`, so that skipped rows count as read. Otherwise a full piece of
      // skipped rows would be read again without end.
      after = f.id;
      if (f.kind == journal::kEventKind) {
        // Comes before the decoding, so an event row that cannot be decoded stops the command only
        // when events are wanted.
        if (frames) continue;  // frames only: the lines `feed` prints
        journal::EventEntry e;
        if (!journal::DecodeEvent(f, &e))
          return Failed(path, QStringLiteral("row %1 is not an event this program writes").arg(f.id));
        PrintEvent(e);
        // After these three the next frame is compared with nothing: its codes all enter, and no
        // leave lines are printed for what was listed before. The other events keep the lists as
        // they are.
        if (e.event == journal::SessionEvent::Login || e.event == journal::SessionEvent::WindowClosed ||
            e.event == journal::SessionEvent::OutageStart)
          events.Reset();
        continue;
      }
      const bool list = f.kind == kListFrameKind;
      if (!list && f.kind != kNoticeFrameKind) continue;
      // With --list, notices drop out as well, since they belong to no list. Events were handled
      // above, so they print whatever --list or --code says.
      if (listId != 0 && (!list || f.listId != listId)) continue;
      // Without --frames, a notice yields no line.
      if (!frames) {
        if (list) events.Frame(f);
      } else if (!list) {
        // A notice carries no stock code to match, so --code leaves it out.
        if (code.isEmpty()) PrintFrame(NoticeLine(f.NoticeText()), f);
      } else if (code.isEmpty() || Holds(f, code, codes)) {
        // --code picks whole frames here: one that holds the code is printed with all its records.
        PrintFrame(ListFrameLine(f.listId, f.RecordCount(), reinterpret_cast<const std::uint8_t*>(f.payload.constData()), codes), f);
      }
    }
  } while (piece.size() == static_cast<std::size_t>(kReadPiece));
  return OutputFailed() ? 1 : 0;
}
