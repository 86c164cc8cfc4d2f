// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as the rows of a journal file: our schema and ids, and rows of any shape
// (each column NULL, an integer, a real, text or a blob of any size; any at_ms), sometimes with
// one more schema entry. The reader the tools use reads it as vennor-cli history and
// feed-server --replay do.
//
// Invariants: nothing crashes or allocates beyond the value limit; a file with an extra schema
// entry is never opened; every frame handed on has the shape the writer stores (kind, list id,
// payload size) and an id the file holds; reading a day whole and in pieces gives the same
// frames, or both fail; a day whose rows were all written as the writer writes them reads
// without error, also through the day's queries; the queries' figures hold together (a stay's
// entries are its enter events, no time is negative, a gap never ends before it starts); the
// replay's due times never go back and stay within the day over the speed.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "feed/Wire.h"
#include "journal/DayQuery.h"
#include "journal/JournalFile.h"
#include "journal/ReplayPace.h"

namespace {

// Reads the input as a stream of choices; past its end every choice is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  std::uint64_t Bits(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
    return v;
  }
  bool Done() const { return m_pos >= m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size, m_pos = 0;
};

const char* const kDays[] = {"2024-05-06", "2024-05-07", "2024-02-30", "", "2024-05-06 ", "x"};
const char* const kExtras[] = {
    "CREATE VIEW v AS SELECT * FROM frame",
    "CREATE TRIGGER t AFTER INSERT ON frame BEGIN SELECT 1; END",
    "CREATE INDEX frame_by_at ON frame(at_ms)",
    "CREATE TABLE more(x)",
};

struct Made {
  bool extra = false;
  std::map<std::string, bool> dayClean;  // day text -> every row of it written as the writer does
  std::vector<std::int64_t> ids;
};

// Binds a value of the shape the input picks to column `col` of the insert. True when it is
// what the writer itself binds there.
bool BindValue(sqlite3_stmt* s, int col, Input& in, std::string* dayText) {
  const std::uint8_t shape = in.Byte() % 8;
  switch (shape) {
    case 0:
      sqlite3_bind_null(s, col);
      return false;
    case 1:
      sqlite3_bind_double(s, col, static_cast<double>(static_cast<std::int64_t>(in.Bits(8))) / 7.0);
      return false;
    case 2: {
      std::string text(in.Byte() % 24, '\0');
      for (char& c : text) c = static_cast<char>(in.Byte());
      if (col == 1) *dayText = text;
      sqlite3_bind_text(s, col, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return false;
    }
    case 3: {  // a zero blob of any size up to past the value limit
      const int bytes = static_cast<int>(in.Bits(3) % (2 * journal::kMaxValueBytes));
      sqlite3_bind_zeroblob(s, col, bytes);
      return false;
    }
    case 4: {  // an integer at an edge
      const std::int64_t edges[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, -1,
                                    kListFrameKind, kNoticeFrameKind, kFirstListId, kFirstListId + kListCount};
      sqlite3_bind_int64(s, col, edges[in.Byte() % 8]);
      return false;
    }
    default:
      break;
  }
  // The writer's own kind of value for the column.
  switch (col) {
    case 1: {
      *dayText = kDays[in.Byte() % 6];
      sqlite3_bind_text(s, col, dayText->data(), static_cast<int>(dayText->size()), SQLITE_TRANSIENT);
      return true;
    }
    case 2:
      sqlite3_bind_int64(s, col, static_cast<std::int64_t>(in.Bits(8)));
      return true;
    default:
      return false;  // kind, list id and payload are bound together by the caller
  }
}

Made Build(const QString& path, Input& in) {
  Made made;
  QFile::remove(path);
  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK);
  const std::string ours = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA application_id = " +
                           std::to_string(journal::kApplicationId) + "; PRAGMA user_version = " +
                           std::to_string(journal::kSchemaVersion) + ";" + journal::kSchemaSql;
  FUZZ_CHECK(sqlite3_exec(db, ours.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  const std::uint8_t head = in.Byte();
  if (head & 0x80) {
    made.extra = true;
    FUZZ_CHECK(sqlite3_exec(db, kExtras[head % 4], nullptr, nullptr, nullptr) == SQLITE_OK);
  }
  sqlite3_stmt* s = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(db, "INSERT INTO frame(day, at_ms, kind, list_id, payload) VALUES(?1, ?2, ?3, ?4, ?5)", -1, &s,
                                nullptr) == SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int row = 0; row < 96 && !in.Done(); ++row) {
    std::string day;
    bool clean = BindValue(s, 1, in, &day);
    clean = BindValue(s, 2, in, &day) && clean;
    const std::uint8_t frame = in.Byte();
    if (frame < 0xc0) {
      // A frame as the writer would store it: a list of 0..20 records or a notice.
      const bool list = frame & 1;
      sqlite3_bind_int(s, 3, list ? kListFrameKind : kNoticeFrameKind);
      sqlite3_bind_int(s, 4, list ? kFirstListId + (frame >> 1) % kListCount : 0);
      const int bytes = list ? PickRecord::kSize * ((frame >> 1) % (kSlotRecords + 1)) : 2 * static_cast<int>(in.Bits(2) % (journal::kMaxPayloadBytes / 2 + 1));
      QByteArray payload(bytes, '\0');
      for (int i = 0; i < bytes && i < 256; ++i) payload[i] = static_cast<char>(in.Byte());
      sqlite3_bind_blob(s, 5, payload.constData(), bytes, SQLITE_TRANSIENT);
    } else if (frame < 0xe0) {
      // One of the session's entries: as the writer stores it, or its fields cut or mangled.
      const int which = frame % 3;
      const bool proper = (frame & 0x08) == 0;
      QString text(in.Byte() % 8, QChar(u'x'));
      for (QChar& c : text) c = QChar(static_cast<char16_t>(0x20 + in.Byte() * 97));
      QByteArray payload;
      int listId = 0;
      if (which == 0) {
        listId = 1 + in.Byte() % 6;
        payload = journal::EncodeEvent({0, static_cast<journal::SessionEvent>(listId), text});
      } else if (which == 1) {
        journal::PassEntry p;
        p.labels[in.Byte() % kStatusLabelCount] = text;
        p.staleSources = in.Byte();
        payload = journal::EncodePass(p);
      } else {
        journal::AlertEntry a;
        a.code = text;
        a.rank = static_cast<int>(in.Byte()) - 1;
        listId = in.Byte() % 2 ? kFirstListId + in.Byte() % kListCount : 0;
        payload = journal::EncodeAlert(a);
      }
      if (!proper) {
        clean = false;
        payload.truncate(in.Byte() % (payload.size() + 1));
        if (in.Byte() & 1) listId = static_cast<int>(in.Bits(2)) - 100;
      }
      sqlite3_bind_int(s, 3, journal::kEventKind + which);
      sqlite3_bind_int(s, 4, listId);
      sqlite3_bind_blob(s, 5, payload.constData(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    } else {
      clean = false;
      std::string ignored;
      BindValue(s, 3, in, &ignored);
      BindValue(s, 4, in, &ignored);
      BindValue(s, 5, in, &ignored);
    }
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) continue;  // a NOT NULL column given NULL
    made.ids.push_back(sqlite3_last_insert_rowid(db));
    auto [it, fresh] = made.dayClean.try_emplace(day, clean);
    if (!fresh) it->second = it->second && clean;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return made;
}

bool HasId(const Made& made, std::int64_t id) {
  for (const std::int64_t i : made.ids)
    if (i == id) return true;
  return false;
}

void CheckShape(const journal::StoredFrame& f, const Made& made) {
  FUZZ_CHECK(HasId(made, f.id));
  if (f.kind == kListFrameKind) {
    FUZZ_CHECK(f.listId >= kFirstListId && f.listId < kFirstListId + kListCount);
    FUZZ_CHECK(f.payload.size() % PickRecord::kSize == 0 && f.payload.size() <= kSlotRecords * PickRecord::kSize);
    FUZZ_CHECK(f.RecordCount() <= kSlotRecords);
  } else {
    FUZZ_CHECK(f.kind == kNoticeFrameKind);
    FUZZ_CHECK(f.listId == 0);
    FUZZ_CHECK(f.payload.size() % 2 == 0 && f.payload.size() <= journal::kMaxPayloadBytes);
    FUZZ_CHECK(f.NoticeText().size() == f.payload.size() / 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QString path = QDir(fuzz::ScratchDir()).filePath(QStringLiteral("journal.sqlite"));
  Input in(data, size);
  const Made made = Build(path, in);
  const int piece = 1 + static_cast<int>(size % 7);
  const double speed = 0.01 + static_cast<double>(size % 1000) * 100.0;

  QString error;
  const auto reader = journal::JournalReader::Open(path, &error);
  if (made.extra) {
    FUZZ_CHECK(!reader);
    return 0;
  }
  FUZZ_CHECK(reader);
  const std::vector<QString> days = reader->Days(&error);
  for (const QString& day : days) FUZZ_CHECK(journal::IsDay(day));
  for (const auto& [text, clean] : made.dayClean) {
    const QString day = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::vector<journal::StoredFrame> whole;
    const bool wholeOk = reader->ReadDay(day, 0, [&](const journal::StoredFrame& f) {
      CheckShape(f, made);
      FUZZ_CHECK(whole.empty() || whole.back().id < f.id);
      whole.push_back(f);
      return true;
    }, &error);
    if (clean) FUZZ_CHECK(wholeOk);

    std::vector<journal::StoredFrame> pieces, got;
    std::int64_t after = 0;
    bool piecesOk = true;
    do {
      piecesOk = reader->ReadDayAfter(day, after, piece, &got, &error);
      for (const journal::StoredFrame& f : got) {
        CheckShape(f, made);
        FUZZ_CHECK(f.id > after);
        after = f.id;
        pieces.push_back(f);
      }
    } while (piecesOk && got.size() == static_cast<std::size_t>(piece));
    FUZZ_CHECK(piecesOk == wholeOk);
    if (!wholeOk) continue;
    FUZZ_CHECK(pieces.size() == whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      FUZZ_CHECK(pieces[i].id == whole[i].id && pieces[i].atMs == whole[i].atMs && pieces[i].payload == whole[i].payload);
    }
    for (const std::int32_t listId : {kFirstListId, kFirstListId + kListCount - 1}) {
      std::size_t n = 0;
      FUZZ_CHECK(reader->ReadDay(day, listId, [&](const journal::StoredFrame& f) {
        FUZZ_CHECK(f.kind == kListFrameKind && f.listId == listId);
        ++n;
        return true;
      }, &error));
      (void)n;
    }

    journal::DayTrack track;
    const bool trackOk = journal::ReadTrack(*reader, day, QStringLiteral("600000"), QString(), &track, &error);
    if (clean && journal::IsDay(day)) FUZZ_CHECK(trackOk);
    if (trackOk) {
      for (const auto& stay : track.stays) {
        FUZZ_CHECK(stay.msInList >= 0);
        int enters = 0;
        for (const journal::TrackEvent& e : track.events) enters += e.enter && e.listId == stay.listId;
        FUZZ_CHECK(enters == stay.entries);
      }
      for (const journal::Gap& g : track.gaps) FUZZ_CHECK(g.fromMs <= g.toMs);
    }
    journal::MarketDay market;
    std::vector<journal::AlertEntry> alerts;
    std::vector<journal::EventEntry> events;
    const bool marketOk = journal::ReadMarketDay(*reader, day, &market, &error);
    const bool alertsOk = journal::ReadAlerts(*reader, day, &alerts, &error);
    const bool eventsOk = journal::ReadEvents(*reader, day, &events, &error);
    if (clean && journal::IsDay(day)) FUZZ_CHECK(marketOk && alertsOk && eventsOk);
    if (marketOk)
      for (const journal::Gap& g : market.gaps) FUZZ_CHECK(g.fromMs <= g.toMs);

    journal::ReplayPace pace(day, speed);
    std::chrono::milliseconds last{0};
    // A day is at most 25 hours long.
    const auto bound = std::chrono::milliseconds(static_cast<std::int64_t>(25.0 * 3600 * 1000 / speed) + 1);
    for (const journal::StoredFrame& f : whole) {
      const auto due = pace.Due(f.atMs);
      FUZZ_CHECK(due >= last);
      FUZZ_CHECK(due <= bound);
      last = due;
    }
  }
  return 0;
}
