// SPDX-License-Identifier: GPL-3.0-or-later
#include "lists/RenderLists.h"

#include <QLatin1StringView>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lists/ListSetup.h"

namespace {

constexpr int kRankingColumns = 13;
constexpr ListColumns kPickColumns = ColumnsOf(FeedList::Pick1);
constexpr ListColumns kRankingRoles = ColumnsOf(FeedList::Ranking);
constexpr int kPickTextColumns = 4;
constexpr int kSpeedColumn = 5;  // keeps its set-up colours
constexpr int kDiagnosticsMax = 2;

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Sets dst to the ASCII text s[0..n), writing into dst's own buffer when it can: a text
// the list did not take (unchanged cell) is then rewritten without a new allocation.
void AssignAscii(QString& dst, const char* s, std::size_t n) {
  const QLatin1StringView view(s, static_cast<qsizetype>(n));
  if (dst == view) return;
  dst.resize(static_cast<qsizetype>(n));
  QChar* d = dst.data();
  for (std::size_t i = 0; i < n; ++i) d[i] = QLatin1Char(s[i]);
}

// Two decimals of v + 0.0005, rounded like printf in the C locale: to nearest on the exact
// binary value, ties to even; no process locale can change the decimal point. Values below
// 2^31 in size take integer arithmetic on the binary value (no tables, so it stays quick
// with cold caches); the rest (huge, infinite, NaN) go to std::to_chars, which rounds alike.
std::size_t Fixed2(float v, char* buf, std::size_t size) {
  const double d = static_cast<double>(v) + 0.0005;
  if (std::fabs(d) < 2147483648.0) {  // false for NaN
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // |d| = mantissa * 2^-shift; below 2^31 the shift is at least 22.
    const std::uint64_t mantissa = biased != 0 ? fraction | (std::uint64_t{1} << 52) : fraction;
    const int shift = biased != 0 ? 1075 - biased : 1074;
    std::uint64_t hundredths = 0;  // |d| * 100, rounded
    if (shift <= 120) {
      const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 100;  // < 2^60
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      const unsigned __int128 rest = scaled & ((half << 1) - 1);
      hundredths = static_cast<std::uint64_t>(scaled >> shift);
      if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
    }  // else |d| * 100 < 2^-60: rounds to 0
    char digits[24];
    int n = 0;
    for (std::uint64_t q = hundredths; n < 3 || q != 0; q /= 10) digits[n++] = static_cast<char>('0' + q % 10);
    std::size_t at = 0;
    if ((bits >> 63) != 0) buf[at++] = '-';
    while (n > 2) buf[at++] = digits[--n];
    buf[at++] = '.';
    buf[at++] = digits[1];
    buf[at++] = digits[0];
    return at;
  }
  const auto r = std::to_chars(buf, buf + size, d, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - buf) : 0;
}

void SetPercent(QString& dst, float v) {
  char buf[80];
  std::size_t n = Fixed2(v, buf, sizeof buf - 1);
  buf[n++] = '%';
  AssignAscii(dst, buf, n);
}

void SetPrice(QString& dst, float v) {
  char buf[80];
  AssignAscii(dst, buf, Fixed2(v, buf, sizeof buf));
}

// Returns whether the value is a rise; out-of-range and NaN values show "--" and fall.
bool SetWhole(QString& dst, float v) {
  const std::optional<int> whole = render::WholeNumber(v);
  if (!whole) {
    AssignAscii(dst, "--", 2);
    return false;
  }
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, *whole);
  AssignAscii(dst, buf, static_cast<std::size_t>(r.ptr - buf));
  return render::IsRise(v);
}

void SetRowNumber(QString& dst, int n) {  // "%02d" for 1 to 20
  const char buf[2] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  AssignAscii(dst, buf, 2);
}

struct Colors {
  COLORREF text = 0, bk = 0;
};
constexpr Colors kRise{kRiseText, kRiseBk}, kFall{kFallText, kFallBk}, kBlank{kBlankText, kBlankBk},
    kMaroonLight{kMaroonText, kMaroonLightBk}, kMaroonGrey{kMaroonText, kMaroonGreyBk};

Colors RiseOrFall(bool rise) { return rise ? kRise : kFall; }

}  // namespace

void WriteDiagnosticToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteDiagnosticToStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace render {

QString PercentText(float v) {
  QString s;
  SetPercent(s, v);
  return s;
}

QString PriceText(float v) {
  QString s;
  SetPrice(s, v);
  return s;
}

std::optional<int> WholeNumber(float v) {
  const double d = static_cast<double>(v) + 0.5;
  // The truncation fits an int exactly when -2^31 - 1 < d < 2^31; NaN fails both tests.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return std::nullopt;
  return static_cast<int>(d);
}

}  // namespace render

// What one list gets in one run, worked out on the render thread and applied on the UI thread.
struct ListRenderer::ListPlan {
  enum class Kind : std::uint8_t { kUntouched, kBlank, kFilled };
  struct Row {
    Kind kind = Kind::kUntouched;
    int diagnostics = 0;  // owed when the drawing reaches this row
    std::array<QString, kRankingColumns> texts;
    std::array<Colors, kRankingColumns> colors;  // pick lists: colors[0] for the whole row
  };

  bool ranking = false;
  int filledRows = 0;  // pick lists: the records the filling pass may visit
  std::array<Row, kSlotRecords> rows;

  // The rows a list of `rowCount` rows goes through when this plan is drawn.
  int VisitedRows(int rowCount) const { return std::min(ranking ? kSlotRecords : filledRows, rowCount); }

  // UI thread. Cells outside the list are refused by the list itself.
  void Apply(IListCtrl& list) const {
    const int rowCount = list.GetItemCount();
    const int columnCount = list.GetColumnCount();
    list.SetRedraw(false);
    list.SetStale(false);  // a frame came: the list is current again
    if (ranking) {
      // No emptying pass; at most the 20 rows the buffer holds.
      const int visited = std::min(rowCount, kSlotRecords);
      for (int r = 0; r < visited; ++r) {
        const Row& row = rows[r];
        if (row.kind != Kind::kFilled) continue;
        for (int c = 0; c < kRankingColumns; ++c) {
          list.SetItemText(r, c, row.texts[c]);
          if (c != kSpeedColumn) list.SetItemColors(r, c, row.colors[c].text, row.colors[c].bk);
        }
      }
    } else {
      static const QString empty;
      for (int r = 0; r < rowCount; ++r) {
        // Rows past the buffer lie past every count, so they are emptied.
        const Kind kind = r < kSlotRecords ? rows[r].kind : Kind::kBlank;
        if (kind == Kind::kUntouched) continue;
        const bool blank = kind == Kind::kBlank;
        const Colors colors = blank ? kBlank : rows[r].colors[0];
        for (int c = 0; c < kPickTextColumns; ++c) list.SetItemText(r, c, blank ? empty : rows[r].texts[c]);
        for (int c = 0; c < columnCount; ++c) list.SetItemColors(r, c, colors.text, colors.bk);
      }
    }
    list.SetRedraw(true);
  }
};

// One list's rows on their way from the render thread to the UI thread. The render thread
// only ever takes `mutex`, for a merge or a look; the UI thread takes `applyMutex` for a
// whole delivery and `mutex` inside it only to take the rows, so the render thread never
// waits while a list is drawn.
struct ListRenderer::HandOff {
  Mutex mutex;
  bool left GUARDED_BY(mutex) = false;  // the list's slot was left pending for this delivery
  std::function<void()> wake GUARDED_BY(mutex);  // runs the render thread again after a take
  // The rows drawn since the UI thread last took them: a row drawn again replaces the older
  // drawing, and a row a later run leaves alone keeps the earlier one, so applying them
  // once leaves the list as applying each run in turn would.
  ListPlan waiting GUARDED_BY(mutex);
  bool hasWaiting GUARDED_BY(mutex) = false;
  bool posted GUARDED_BY(mutex) = false;  // a Deliver is queued on the UI thread
  IListCtrl* target GUARDED_BY(mutex) = nullptr;  // null once the renderer is gone

  Mutex applyMutex;  // held by Deliver and by the renderer's end, never by the render thread
  ListPlan applying GUARDED_BY(applyMutex);

  // Render thread. Moves `plan`'s drawn rows in (the render thread's texts get the older
  // buffers back, which it overwrites). True when the caller is to post a Deliver.
  bool Merge(ListPlan& plan, IListCtrl* list) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    target = list;
    waiting.ranking = plan.ranking;
    for (int r = 0; r < kSlotRecords; ++r)
      if (plan.rows[r].kind != ListPlan::Kind::kUntouched) std::swap(waiting.rows[r], plan.rows[r]);
    hasWaiting = true;
    if (posted) return false;
    posted = true;
    return true;
  }

  // Render thread, when the post was refused: the next run posts again.
  void PostRefused() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    posted = false;
  }

  // Render thread: whether a delivery is queued that has not yet taken the rows.
  bool Waiting() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    return posted;
  }

  // Render thread, for a list it left pending: true when the queued delivery will wake the
  // render thread after its take; false when that take has already happened.
  bool WakeAfterTake() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (!posted) return false;
    left = true;
    return true;
  }

  // UI thread (the posted call): the waiting rows, drawn in one batch.
  void Deliver() EXCLUDES(mutex, applyMutex) {
    MutexLock apply(applyMutex);
    IListCtrl* list = nullptr;
    {
      MutexLock lock(mutex);
      posted = false;
      // The frames left in the slot are planned while these rows are drawn.
      if (left && wake) wake();
      left = false;
      if (!hasWaiting || target == nullptr) return;
      hasWaiting = false;
      list = target;
      applying.ranking = waiting.ranking;
      for (int r = 0; r < kSlotRecords; ++r) {
        std::swap(applying.rows[r], waiting.rows[r]);
        waiting.rows[r].kind = ListPlan::Kind::kUntouched;
      }
    }
    applying.Apply(*list);
  }

  void SetWake(std::function<void()> fn) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    wake = std::move(fn);
  }

  // The renderer's end: no later Deliver touches the list or wakes anything.
  void Detach() EXCLUDES(mutex, applyMutex) {
    MutexLock apply(applyMutex);
    MutexLock lock(mutex);
    target = nullptr;
    hasWaiting = false;
    wake = nullptr;
  }
};

ListRenderer::ListRenderer(DiagnosticSink diagnostics)
    : m_diagnostics(diagnostics ? std::move(diagnostics) : DiagnosticSink(WriteDiagnosticToStdout)),
      m_plans(std::make_unique<std::array<ListPlan, kListCount>>()) {
  for (auto& handOff : m_handOffs) handOff = std::make_shared<HandOff>();
}

ListRenderer::~ListRenderer() {
  for (auto& handOff : m_handOffs) handOff->Detach();
}

ListRenderer::Shape ListRenderer::ShapeOf(const IListCtrl& list) {
  return Shape{&list, list.GetItemCount(), list.GetColumnCount()};
}

void ListRenderer::Bind(IListCtrl* const (&lists)[kListCount], std::function<void()> wake) {
  for (int i = 0; i < kListCount; ++i) m_shapes[i] = lists[i] ? ShapeOf(*lists[i]) : Shape{};
  m_wake = wake;
  for (auto& handOff : m_handOffs) handOff->SetWake(wake);
}

void ListRenderer::StopWaking() {
  for (auto& handOff : m_handOffs) handOff->SetWake(nullptr);
}

unsigned ListRenderer::CopyOut(SlotSet& slotSet, unsigned leave) {
  unsigned left = 0;
  MutexLock lock(slotSet.mutex);
  for (int i = 0; i < kListCount; ++i) {
    ListSlot& slot = slotSet.items[i];
    if (slot.pending != 1) continue;
    if ((leave & (1u << i)) != 0) {
      left |= 1u << i;
      continue;
    }
    ListSlot& copy = m_displayCopies[i];
    // The buffer holds 20 records; a count beyond that must not read or draw past it.
    const int count = std::clamp(slot.count, 0, kSlotRecords);
    copy.listId = slot.listId;
    copy.count = count;
    std::memcpy(copy.records.data(), slot.records.data(), static_cast<std::size_t>(count) * PickRecord::kSize);
    copy.pending = 1;
    slot.pending = 0;
  }
  return left;
}

namespace {

QString LookUpName(const NameLookup& names, const QString& code) {
  if (names) {
    try {
      if (std::optional<QString> name = names(code)) return *std::move(name);
    } catch (...) {
      // A failed lookup is a name not found.
    }
  }
  return QStringLiteral("--");
}

}  // namespace

void ListRenderer::PlanPickList(ListPlan& plan, const ListSlot& copy, bool drawEmptyCode,
                                const NameLookup& names) {
  using Kind = ListPlan::Kind;
  plan.ranking = false;
  plan.filledRows = copy.count;
  for (int r = 0; r < kSlotRecords; ++r) {
    ListPlan::Row& row = plan.rows[r];
    row.diagnostics = 0;
    if (r >= copy.count) {
      row.kind = Kind::kBlank;
      continue;
    }
    const std::uint8_t* bytes = copy.records.data() + r * PickRecord::kSize;
    // The emptying pass clears a row whose record starts with a digit; the filling pass
    // below may draw it again.
    row.kind = IsAsciiDigit(bytes[0]) ? Kind::kBlank : Kind::kUntouched;
    QString& code = row.texts[kPickColumns.code];
    m_codes.Decode(bytes, code);
    if (code.isEmpty()) {
      ++row.diagnostics;
      if (!drawEmptyCode) continue;
    }
    if (code.isEmpty() || !IsAsciiDigit(code[0].unicode())) ++row.diagnostics;
    const PickRecord rec = PickRecord::Decode(bytes);
    row.texts[kPickColumns.name] = LookUpName(names, code);
    SetPercent(row.texts[kPickColumns.gain], rec.gainPct);
    SetPercent(row.texts[kPickColumns.change], rec.changePct);
    row.colors[0] = RiseOrFall(render::IsRise(rec.changePct));
    row.kind = Kind::kFilled;
  }
}

void ListRenderer::PlanRankingList(ListPlan& plan, const ListSlot& copy, const NameLookup& names) {
  using Kind = ListPlan::Kind;
  plan.ranking = true;
  plan.filledRows = kSlotRecords;
  // Every row from the buffer, whatever the latest count: older records are drawn again.
  for (int r = 0; r < kSlotRecords; ++r) {
    ListPlan::Row& row = plan.rows[r];
    row.diagnostics = 0;
    row.kind = Kind::kUntouched;
    const std::uint8_t* bytes = copy.records.data() + r * PickRecord::kSize;
    QString& code = row.texts[kRankingRoles.code];
    m_codes.Decode(bytes, code);
    if (code.isEmpty()) {
      row.diagnostics = 1;
      continue;
    }
    if (!IsAsciiDigit(code[0].unicode())) row.diagnostics = 1;
    const PickRecord rec = PickRecord::Decode(bytes);
    const bool rise = render::IsRise(rec.changePct);
    SetRowNumber(row.texts[0], r + 1);
    row.texts[kRankingRoles.name] = LookUpName(names, code);
    SetPrice(row.texts[kRankingRoles.price], rec.price);
    SetPercent(row.texts[kRankingRoles.change], rec.changePct);
    SetPercent(row.texts[5], rec.riseSpeedPct);
    const float wholes[] = {rec.volumeRatio, rec.mainForce, rec.institution, rec.boost,
                            rec.longShort,   rec.cumulative, rec.bullCatch};
    for (int i = 0; i < 7; ++i) row.colors[6 + i] = RiseOrFall(SetWhole(row.texts[6 + i], wholes[i]));
    row.colors[0] = row.colors[1] = row.colors[2] = rise ? kMaroonLight : kMaroonGrey;
    row.colors[3] = row.colors[4] = RiseOrFall(rise);
    row.kind = Kind::kFilled;
  }
}

void ListRenderer::NoteShown(int index, const ListPlan& plan, int rows) {
  const ListColumns columns = ColumnsOf(kFeedLists[index]);
  const auto text = [](const ListPlan::Row& row, int column) { return column >= 0 ? row.texts[column] : QString(); };
  std::array<ListedStock, kSlotRecords>& drawn = m_drawnRows[index];
  ListRows& shown = m_shownRows[index];
  shown.clear();
  for (int r = 0; r < std::min(rows, kSlotRecords); ++r) {
    const ListPlan::Row& row = plan.rows[r];
    if (row.kind == ListPlan::Kind::kFilled)
      drawn[r] = ListedStock{text(row, columns.code), text(row, columns.name), r + 1,
                             text(row, columns.price), text(row, columns.gain), text(row, columns.change)};
    else if (row.kind == ListPlan::Kind::kBlank)
      drawn[r] = ListedStock{};
    if (!drawn[r].code.isEmpty()) shown.push_back(drawn[r]);
  }
}

unsigned ListRenderer::RenderLists(SlotSet& slotSet, IListCtrl* const (&lists)[kListCount], IUiInvoker& ui,
                                   const NameLookup& names, WaitingList waiting) {
  // Slot i feeds lists[i] unless a display copy holds another list id; the pending copies of
  // the earlier run are drawn below whatever this mask says.
  unsigned leave = 0;
  if (waiting == WaitingList::kLeaveInSlot)
    for (int i = 0; i < kListCount; ++i)
      if (m_handOffs[i]->Waiting()) leave |= 1u << i;
  const unsigned left = CopyOut(slotSet, leave);
  bool wakeNow = false;
  for (int i = 0; i < kListCount; ++i)
    if ((left & (1u << i)) != 0 && !m_handOffs[i]->WakeAfterTake()) wakeNow = true;
  if (wakeNow && m_wake) m_wake();  // taken meanwhile: the next run draws the slot
  unsigned drawn = 0;
  for (ListSlot& copy : m_displayCopies) {
    if (copy.pending != 1) continue;
    copy.pending = 0;
    const std::int64_t slot = std::int64_t{copy.listId} - kFirstListId;
    if (slot < 0 || slot >= kListCount) continue;
    const int index = static_cast<int>(slot);
    IListCtrl* const list = lists[index];
    if (list == nullptr) continue;
    if (m_shapes[index].list != list) m_shapes[index] = ShapeOf(*list);
    ListPlan& plan = (*m_plans)[index];
    if (index == kListCount - 1) PlanRankingList(plan, copy, names);
    else PlanPickList(plan, copy, /*drawEmptyCode=*/index == 0, names);
    const int visited = std::min(plan.VisitedRows(m_shapes[index].rows), kSlotRecords);
    NoteShown(index, plan, m_shapes[index].rows);
    HandOff& handOff = *m_handOffs[index];
    // Read before Merge swaps the rows out.
    int diagnostics[kSlotRecords];
    for (int r = 0; r < kSlotRecords; ++r) diagnostics[r] = plan.rows[r].diagnostics;
    if (handOff.Merge(plan, list)) {
      if (!ui.Post([handOff = m_handOffs[index]] { handOff->Deliver(); })) {
        handOff.PostRefused();
        continue;  // window closed
      }
    }
    drawn |= 1u << index;
    for (int r = 0; r < visited; ++r)
      for (int i = 0; i < std::min(diagnostics[r], kDiagnosticsMax); ++i) m_diagnostics(kRenderDiagnostic);
  }
  return drawn;
}
