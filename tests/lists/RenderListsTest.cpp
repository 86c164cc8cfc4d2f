// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "QStringPrinter.h"

#include <QTemporaryFile>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <unistd.h>

#include "feed/Wire.h"
#include "lists/ListSetup.h"
#include "lists/RenderLists.h"
#include "support/PickRecords.h"

namespace {

constexpr FeedList kPick1 = FeedList::Pick1, kPick2 = FeedList::Pick2, kPick3 = FeedList::Pick3,
                   kPick4 = FeedList::Pick4, kRanking = FeedList::Ranking;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a record whose defaults draw as rising: the change of 1.0 is above the 0.01 threshold,
// and the floats filled by the loop are all positive.
PickRecord Rec(const char* code, float changePct = 1.0f) {
  PickRecord r = testsupport::PickRecordOf(code);
  r.price = 12.34f;
  r.gainPct = 2.0f;
  r.changePct = changePct;
  r.riseSpeedPct = 0.5f;
  int i = 0;
  // Numbers the fields 1 to 7 in the order listed, so volumeRatio is 1 and bullCatch is 7, and a
  // value shown in the wrong column can be recognised.
  for (float* f : {&r.volumeRatio, &r.mainForce, &r.institution, &r.boost, &r.longShort, &r.cumulative,
                   &r.bullCatch})
    *f = static_cast<float>(++i);
  return r;
}

// Codes run 600000, 600001 and so on, six digits as long as n is at most 100. Only 600000 is in
// the fixture's book, so the other rows show "--" as their name.
std::vector<PickRecord> Recs(int n, float changePct = 1.0f) {
  std::vector<PickRecord> v;
  for (int i = 0; i < n; ++i) v.push_back(Rec(QString::asprintf("6000%02d", i).toLatin1().constData(), changePct));
  return v;
}

// The sink text expected from n diagnostics: they follow each other with no separator, because the
// fixture's sink simply appends.
std::string Diagnostics(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kRenderDiagnostic;
  return s;
}

// Stores a frame the way the receiver does: only its own records are overwritten.
void StoreFrame(SlotSet& set, int listId, std::vector<PickRecord> records) {
  // Held for the whole write, so that a reader taking the same mutex never sees the new count with
  // only part of the new records.
  std::lock_guard lock(set.mutex);
  // The list id picks the slot by its distance from the first id: 1000 goes to items[0] and 1004
  // to items[4]. The index is not checked here, so callers pass only ids in that range.
  ListSlot& slot = set.items[listId - kFirstListId];
  slot.listId = listId;
  // The count is the full size of the frame even where the loop below stops at kSlotRecords.
  // Records past the frame's size keep their old bytes, so a reader has to respect the count.
  slot.count = static_cast<int>(records.size());
  for (std::size_t i = 0; i < records.size() && i < kSlotRecords; ++i)
    records[i].Encode(slot.records.data() + i * PickRecord::kSize);
  slot.pending = 1;
}

// Counts the calls handed to the UI thread (Invoke or Post) and marks when code runs inside
// one. With `defer`, posted calls wait for RunPosted, as behind a busy UI thread.
class CountingInvoker : public IUiInvoker {
 public:
  // Counts the attempt before looking at `closed`, so a refused call is counted too. It runs the
  // function at once even with `defer` set; only Post waits.
  bool Invoke(const std::function<void()>& fn) override {
    ++calls;
    if (closed) return false;
    Run(fn);
    return true;
  }
  // A closed window drops the function and returns false. With `defer` the function is kept here
  // until RunPosted, so whatever it refers to has to live until then.
  bool Post(std::function<void()> fn) override {
    ++calls;
    if (closed) return false;
    if (defer) posted.push_back(std::move(fn));
    else Run(fn);
    return true;
  }
  void RunPosted() {
    std::vector<std::function<void()>> now;
    // Empties the queue before running anything, so a function posted by one of these lands in
    // `posted` for the next RunPosted and does not disturb the loop.
    now.swap(posted);
    for (const auto& fn : now) Run(fn);
  }
  // These fields have no locking, so this invoker is for tests that stay on one thread; the
  // threaded test uses InlineUiInvoker.
  int calls = 0;
  bool closed = false;
  bool inside = false;
  bool defer = false;
  std::vector<std::function<void()>> posted;

 private:
  // The flag is a plain on and off, not a depth: a function run here must not run another through
  // the same invoker, or the flag would be off for the rest of the outer one.
  void Run(const std::function<void()>& fn) {
    inside = true;
    fn();
    inside = false;
  }
};

// A list that checks every cell operation happens inside a UI call with redraw off.
class CheckedList : public ListCtrlModel {
 public:
  // Keeps a bare pointer, so the invoker must outlive the list.
  explicit CheckedList(const CountingInvoker* ui) : m_ui(ui) {}
  // The check only reports a failure and the write still goes through, so the test can go on to
  // compare contents.
  bool SetItemText(int row, int col, const QString& text) override {
    Check();
    return ListCtrlModel::SetItemText(row, col, text);
  }
  bool SetItemColors(int row, int col, COLORREF text, COLORREF background) override {
    Check();
    return ListCtrlModel::SetItemColors(row, col, text, background);
  }
  // Only the step from stale to current is checked. Marking a list stale, or clearing a list that
  // is already current, is allowed anywhere, and a test does mark lists stale from its own body.
  void SetStale(bool stale) override {
    if (!stale && Stale()) {
      EXPECT_TRUE(m_ui->inside) << "stale mark cleared outside the UI call";
    }
    ListCtrlModel::SetStale(stale);
  }
  // Until the first hand-off the switch is free, because set-up turns redraw off and on without
  // any UI call. After that, each switch must come from inside one.
  void SetRedraw(bool on) override {
    if (m_ui->calls > 0) {
      EXPECT_TRUE(m_ui->inside) << "redraw switched outside the UI call";
    }
    // Counts only the switches to off, so the number rises by one for each stretch of drawing, not
    // by two.
    if (!on) ++redrawOffs;
    ListCtrlModel::SetRedraw(on);
  }
  int redrawOffs = 0;
  // Off while a list is set up or changed by the test itself, since those writes happen outside a
  // UI call. The fixture turns it on once set-up is done.
  bool checking = false;

 private:
  void Check() {
    if (!checking) return;
    EXPECT_TRUE(m_ui->inside) << "cell operation outside the UI call";
    EXPECT_FALSE(RedrawOn()) << "cell operation with redraw on";
  }
  const CountingInvoker* m_ui;
};

// Equality is memberwise, so two snapshots differ when a colour alone has changed, even if the
// texts agree.
struct CellState {
  QString text;
  COLORREF textColor, bkColor;
  bool operator==(const CellState&) const = default;
};

// Reads the cells' own colours, not the ones displayed while a list is stale, so marking a list
// stale does not change its snapshot.
std::vector<CellState> Row(const IListCtrl& list, int r) {
  std::vector<CellState> v;
  for (int c = 0; c < list.GetColumnCount(); ++c)
    v.push_back({list.GetItemText(r, c), list.GetItemTextColor(r, c), list.GetItemBkColor(r, c)});
  return v;
}

// Indexed by row, then column; with the list in front this gives setUp[list][row][column].
std::vector<std::vector<CellState>> Snapshot(const IListCtrl& list) {
  std::vector<std::vector<CellState>> v;
  for (int r = 0; r < list.GetItemCount(); ++r) v.push_back(Row(list, r));
  return v;
}

// Gives each test a renderer, one checked list per feed list and a snapshot of every list taken
// after set-up. A test stores frames in slotSet, calls Render, and compares cells, colours,
// hand-off counts and the collected diagnostics.
class RenderListsTest : public ::testing::Test {
 protected:
  RenderListsTest() : renderer([this](std::string_view t) { diagnostics += t; }) {
    for (int i = 0; i < kListCount; ++i) {
      models.emplace_back(std::make_unique<CheckedList>(&ui));
      SetUpList(*models[i], kFeedLists[i]);
      // Turned on only now: SetUpList above writes cells with no UI call around them, which the
      // check would report.
      models[i]->checking = true;
      lists[i] = models[i].get();
      // Taken after set-up and before any frame, so it holds the captions' placeholder rows and
      // colours that an undrawn list must still show.
      setUp.push_back(Snapshot(*models[i]));
    }
    book[QStringLiteral("600000")] = QStringLiteral("浦发银行");
  }

  // Returns a bit mask of the lists drawn, bit 0 for the list of id 1000 up to bit 4 for id 1004.
  // The lookup gives nullopt for a code missing from the book, which the renderer shows as "--".
  unsigned Render(WaitingList waiting = WaitingList::kMerge) {
    return renderer.RenderLists(slotSet, lists, ui, [this](const QString& code) -> std::optional<QString> {
      auto it = book.find(code);
      if (it == book.end()) return std::nullopt;
      return it->second;
    }, waiting);
  }
  // Uses the enumerator's value as index, which holds only while the enumerators run in the order
  // of kFeedLists, by which the models were created.
  CheckedList& List(FeedList which) { return *models[static_cast<int>(which)]; }
  QString Text(FeedList id, int r, int c) { return List(id).GetItemText(r, c); }
  std::pair<COLORREF, COLORREF> Colors(FeedList id, int r, int c) {
    return {List(id).GetItemTextColor(r, c), List(id).GetItemBkColor(r, c)};
  }
  // The lists other than `drawn` still show their set-up content.
  void ExpectOthersUntouched(std::initializer_list<FeedList> drawn) {
    for (int i = 0; i < kListCount; ++i) {
      if (std::find(drawn.begin(), drawn.end(), kFeedLists[i]) != drawn.end()) continue;
      EXPECT_EQ(Snapshot(*models[i]), setUp[i]) << "list " << i;
    }
  }

  // The order of these members matters, since they are destroyed in reverse: the renderer goes
  // before the diagnostics its sink appends to and before the lists, and the lists go before the
  // invoker they point to.
  CountingInvoker ui;
  std::vector<std::unique_ptr<CheckedList>> models;
  IListCtrl* lists[kListCount] = {};
  // One snapshot per list, as it stood before the test. A test that runs in rounds replaces them
  // with the latest state.
  std::vector<std::vector<std::vector<CellState>>> setUp;
  std::map<QString, QString> book;
  SlotSet slotSet;
  std::string diagnostics;
  ListRenderer renderer;
};

// Text colour first, then background, the same order that Colors returns, so the pairs compare
// directly.
const std::pair<COLORREF, COLORREF> kRise{kRiseText, kRiseBk}, kFall{kFallText, kFallBk},
    kBlank{kBlankText, kBlankBk}, kMaroonLight{kMaroonText, kMaroonLightBk},
    kMaroonGrey{kMaroonText, kMaroonGreyBk};

TEST_F(RenderListsTest, TwoRecordsInList1007BlankTheOtherRows) {
  // The whole row takes its colour from the change: 3.5 makes all four cells of row 0 rise, and
  // -1.0 makes all four of row 1 fall, although both rows have the same positive gain of 2.0.
  StoreFrame(slotSet, 1000, {Rec("600000", 3.5f), Rec("000001", -1.0f)});
  EXPECT_EQ(Render(), 1u);
  // One hand-off covers the texts and colours of all six rows.
  EXPECT_EQ(ui.calls, 1);
  EXPECT_EQ(List(kPick1).redrawOffs, 2);  // set-up, then this run
  EXPECT_TRUE(List(kPick1).RedrawOn());
  EXPECT_EQ(Text(kPick1, 0, 0), "600000");
  EXPECT_EQ(Text(kPick1, 0, 1), "浦发银行");
  EXPECT_EQ(Text(kPick1, 0, 2), "2.00%");
  EXPECT_EQ(Text(kPick1, 0, 3), "3.50%");
  EXPECT_EQ(Text(kPick1, 1, 0), "000001");
  EXPECT_EQ(Text(kPick1, 1, 1), "--");  // not in the book
  EXPECT_EQ(Text(kPick1, 1, 3), "-1.00%");
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Colors(kPick1, 0, c), kRise);
    EXPECT_EQ(Colors(kPick1, 1, c), kFall);
  }
  for (int r = 2; r < 6; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(Text(kPick1, r, c), "") << r;
      EXPECT_EQ(Colors(kPick1, r, c), kBlank);
    }
  EXPECT_EQ(diagnostics, "");
  ExpectOthersUntouched({kPick1});
}

TEST_F(RenderListsTest, EightRecordsInList1009ShowTheFirstFour) {
  auto recs = Recs(8);
  recs[6] = Rec("X00006");  // beyond the rows: never visited, so no diagnostic
  StoreFrame(slotSet, 1002, recs);
  // The list of id 1002 is bit 2. It has four rows, so records 4 to 7 of the frame have nowhere to
  // go.
  EXPECT_EQ(Render(), 1u << 2);
  EXPECT_EQ(List(kPick3).GetItemCount(), 4);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(Text(kPick3, r, 0), QString::asprintf("6000%02d", r));
  EXPECT_EQ(diagnostics, "");
  ExpectOthersUntouched({kPick3});
}

// The colour and the text come from different sums. A row rises when the float is at least 0.01f,
// while the text rounds the value plus 0.0005. So 0.005 gives 0.0055, shown as "0.01%", yet the
// row falls.
TEST_F(RenderListsTest, ColourThresholdUsesTheSinglePrecisionValue) {
  struct Case {
    const char* name;
    float change;
    const char* text;
    bool rise;
  } cases[] = {{"exactly 0.01", 0.01f, "0.01%", true}, {"0.005 shows 0.01%", 0.005f, "0.01%", false},
               {"zero", 0.0f, "0.00%", false},         {"negative", -1.5f, "-1.50%", false},
               {"NaN", kNaN, nullptr, false},           {"just below", std::nextafter(0.01f, 0.0f), "0.01%", false}};
  std::vector<PickRecord> recs;
  for (const Case& c : cases) recs.push_back(Rec("600001", c.change));
  StoreFrame(slotSet, 1004, recs);
  // The six cases fill the six rows of the pick list exactly, so row i shows case i in both lists.
  StoreFrame(slotSet, 1001, {recs.begin(), recs.begin() + 6});
  Render();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A null text means that the wording is not checked for that case, only the colours.
    if (c.text) {
      EXPECT_EQ(Text(kPick2, i, 3), c.text);
      EXPECT_EQ(Text(kRanking, i, 4), c.text);
    }
    for (int col = 0; col < 4; ++col) EXPECT_EQ(Colors(kPick2, i, col), c.rise ? kRise : kFall);
    // In the ranking list the change also picks the background of columns 0 to 2, under one maroon
    // text colour, while columns 3 and 4 use the rise and fall pairs.
    for (int col = 0; col < 3; ++col) EXPECT_EQ(Colors(kRanking, i, col), c.rise ? kMaroonLight : kMaroonGrey);
    for (int col = 3; col < 5; ++col) EXPECT_EQ(Colors(kRanking, i, col), c.rise ? kRise : kFall);
  }
}

// Follows one value through each number format. 9.995 plus 0.0005 is 9.9955, shown as "10.00%";
// 2.49 plus 0.5 is 2.99, cut to "2"; -2.6 plus 0.5 is -2.1, cut to "-2". A sum that does not fit
// an int, such as 3e9, gives "--", as NaN does.
TEST_F(RenderListsTest, NumberTexts) {
  struct Case {
    const char* name;
    float value;
    const char* percent;  // "%0.2f%%" after + 0.0005
    const char* whole;    // + 0.5, truncated toward zero
    bool wholeRise;
  } cases[] = {
      {"-0.004", -0.004f, "-0.00%", "0", false},  {"9.995f", 9.995f, "10.00%", "10", true},
      {"2.5", 2.5f, "2.50%", "3", true},          {"2.49", 2.49f, "2.49%", "2", true},
      {"-2.6", -2.6f, "-2.60%", "-2", false},     {"NaN", kNaN, nullptr, "--", false},
      {"3e9", 3e9f, nullptr, "--", false},        {"-3e9", -3e9f, nullptr, "--", false},
      {"int max edge", 2147483520.0f, nullptr, "2147483520", true},
      {"int min", -2147483648.0f, nullptr, "-2147483647", false},  // -2^31 + 0.5 truncates up
  };
  std::vector<PickRecord> recs;
  for (const Case& c : cases) {
    PickRecord r = Rec("600001");
    // The same value goes into each number column that the test reads, so one row checks the
    // price, the percentage and the whole numbers together.
    r.riseSpeedPct = r.gainPct = c.value;
    r.price = c.value;
    for (float* f : {&r.volumeRatio, &r.mainForce, &r.institution, &r.boost, &r.longShort, &r.cumulative,
                     &r.bullCatch})
      *f = c.value;
    recs.push_back(r);
  }
  StoreFrame(slotSet, 1004, recs);
  Render();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.percent) {
      EXPECT_EQ(Text(kRanking, i, 5), c.percent);
      // The price column uses the same two-decimal text without the sign, so the expected price is
      // the percentage less its last character.
      QString price = c.percent;
      price.chop(1);
      EXPECT_EQ(Text(kRanking, i, 3), price);
    }
    for (int col = 6; col < 13; ++col) {
      EXPECT_EQ(Text(kRanking, i, col), c.whole) << col;
      EXPECT_EQ(Colors(kRanking, i, col), c.wholeRise ? kRise : kFall) << col;
    }
  }
  // Only the ending is checked, which leaves room for a minus sign in front of "nan".
  EXPECT_EQ(render::PercentText(kNaN).endsWith("nan%"), true);
  // 39 digits before the point, the point, two decimals and the percent sign make 43 characters.
  EXPECT_EQ(render::PercentText(3e38f).size(), 43);  // all digits, no exponent
}

// The two-decimal texts against the general formatter (std::to_chars, which rounds the
// exact binary value like printf): a table of hard values, the neighbours of
// every rounding boundary in a range, and a sweep of bit patterns.
TEST(RenderNumberTexts, TwoDecimalsMatchTheGeneralFormatter) {
  // The sum is made in double, so adding 0.0005 does not round to a float first. The longest
  // finite result has a sign, 39 digits, a point and two decimals, 43 characters, well within the
  // buffer.
  auto reference = [](float v) {
    char buf[80];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v) + 0.0005, std::chars_format::fixed, 2);
    return QString::fromLatin1(buf, r.ptr - buf);
  };
  // Reports a mismatch and returns false, so that the loops can count failures. The value is
  // printed as hexfloat because neighbouring floats would look the same in short decimal form.
  auto check = [&](float v) {
    const QString price = reference(v);
    if (render::PriceText(v) != price || render::PercentText(v) != price + QLatin1Char('%')) {
      ADD_FAILURE() << "value " << std::hexfloat << v << ": " << render::PriceText(v).toStdString() << " vs "
                    << price.toStdString();
      return false;
    }
    return true;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float table[] = {kNaN, -kNaN, inf, -inf, 0.0f, -0.0f, 9.995f, 0.0005f, -0.0005f, 0.0045f, -0.0045f,
                         0.0055f, -0.0055f, 0.005f, -0.004f, 2.5f, 2.49f, -2.6f, 0.125f, 0.1245f, 1.0045f,
                         3e9f, -3e9f, 1e-7f, -1e-7f, 1e-45f, -1e-45f, 1.17549435e-38f, 2147483520.0f,
                         2147483648.0f, -2147483648.0f, 21474835.0f, 99.995f, 999999.995f, 3.4e38f, -3.4e38f,
                         std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
  for (float v : table) check(v);
  // Around every x.xx5 - 0.0005 boundary from -100 to 100, a few floats each side.
  int failures = 0;
  // k = 0 gives 0.0045, and 0.0045 plus 0.0005 is 0.005, halfway between "0.00" and "0.01". Each k
  // moves to the next such halfway point, one hundredth further. The loop stops after ten failures
  // to keep the log readable.
  for (int k = -200000; k <= 200000 && failures < 10; ++k) {
    float v = static_cast<float>((k + 0.5) / 100.0 - 0.0005);
    // Steps back three floats; the six checks that follow then cover three values below the
    // boundary, the boundary itself and two above it.
    for (int i = 0; i < 3; ++i) v = std::nextafter(v, -inf);
    for (int i = 0; i < 6 && failures < 10; ++i, v = std::nextafter(v, inf)) failures += !check(v);
  }
  // Bit patterns of every size and sign.
  std::uint32_t x = 0x9e3779b9u;
  for (int i = 0; i < 1000000 && failures < 10; ++i) {
    // A xorshift step: it never reaches zero from a non-zero start, and the fixed start makes each
    // run test the same values, so a failure can be repeated. The patterns include NaN, infinities
    // and denormals as well as ordinary numbers.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    failures += !check(std::bit_cast<float>(x));
  }
}

TEST_F(RenderListsTest, ColumnsSixToTwelveColourByTheirOwnValue) {
  // The negative change makes column 4 fall, so a rise in columns 6 to 12 can only come from those
  // columns' own values.
  PickRecord r = Rec("600001", -1.0f);
  r.volumeRatio = 5;
  r.mainForce = -5;
  r.institution = 0.004f;  // shows "0" and falls
  r.boost = 0.01f;         // shows "0" yet rises: the test uses the value
  StoreFrame(slotSet, 1004, {r});
  Render();
  EXPECT_EQ(Colors(kRanking, 0, 6), kRise);
  EXPECT_EQ(Colors(kRanking, 0, 7), kFall);
  EXPECT_EQ(Colors(kRanking, 0, 8), kFall);
  EXPECT_EQ(Text(kRanking, 0, 9), "0");
  EXPECT_EQ(Colors(kRanking, 0, 9), kRise);
  EXPECT_EQ(Colors(kRanking, 0, 4), kFall);
}

// The rules seen here: the bytes are decoded as code page 936 and then cut to six characters, not
// six bytes; a lead byte without its partner becomes U+FFFD; and a first byte that is not a digit
// writes one diagnostic, though the row is still drawn.
TEST_F(RenderListsTest, CodeDecoding) {
  book[QString()] = QStringLiteral("empty");
  struct Case {
    const char* name;
    const char* bytes;
    QString shown;
    const char* diagnostics;
  } cases[] = {
      {"ten digits, no NUL", "6000001234", QStringLiteral("600000"), ""},
      {"short", "601", QStringLiteral("601"), ""},
      {"letter first", "SH6000", QStringLiteral("SH6000"), "ddddddddddddda"},
      {"code page 936", "\xd6\xd0\xb9\xfa", QStringLiteral("中国"), "ddddddddddddda"},
      {"digits then GBK", "60\xd6\xd0", QStringLiteral("60中"), ""},
      {"cut-off lead byte", "6\x81", QStringLiteral("6\uFFFD"), ""},
      {"long GBK cut to six characters", "\xd6\xd0\xb9\xfa\xd6\xd0\xb9\xfa" "12", QStringLiteral("中国中国12"),
       "ddddddddddddda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink keeps appending, so without this each case would also see the diagnostics of those
    // before it.
    diagnostics.clear();
    StoreFrame(slotSet, 1004, {Rec(c.bytes)});
    Render();
    EXPECT_EQ(Text(kRanking, 0, 1), c.shown);
    EXPECT_EQ(Text(kRanking, 0, 2), c.shown == "600000" ? QStringLiteral("浦发银行") : QStringLiteral("--"));
    // Rows 1 to 19 never received a record: empty codes, one diagnostic each.
    EXPECT_EQ(diagnostics, c.diagnostics + Diagnostics(19));
  }
}

TEST_F(RenderListsTest, RankingKeepsEarlierRecordsAndPlaceholders) {
  // After start-up: rows 5 to 19 never received a record and keep their placeholders.
  StoreFrame(slotSet, 1004, Recs(5));
  Render();
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(Text(kRanking, r, 0), QString::asprintf("%02d", r + 1));
    EXPECT_EQ(Text(kRanking, r, 1), QString::asprintf("6000%02d", r));
  }
  // Rows without a code are left alone completely: their placeholders and colours must equal the
  // snapshot, unlike a pick list, which blanks the rows past its count.
  for (int r = 5; r < 20; ++r) EXPECT_EQ(Row(List(kRanking), r), setUp[4][r]) << r;
  EXPECT_EQ(diagnostics, Diagnostics(15));

  // Twenty records, then five new ones: rows 5 to 19 show records 5 to 19 of the earlier frame.
  auto twenty = Recs(20);
  // Turns 600000 into 300000 and so on, so that a row left from this frame can be told from a row
  // of the next one.
  for (auto& r : twenty) r.code[0] = '3';
  StoreFrame(slotSet, 1004, twenty);
  Render();
  // The new records fall and the older ones rose, so the colour of column 4 also shows which frame
  // a row comes from.
  StoreFrame(slotSet, 1004, Recs(5, -2.0f));
  diagnostics.clear();
  Render();
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(Text(kRanking, r, 1), QString::asprintf("6000%02d", r));
    EXPECT_EQ(Colors(kRanking, r, 4), kFall);
  }
  for (int r = 5; r < 20; ++r) {
    EXPECT_EQ(Text(kRanking, r, 1), QString::asprintf("3000%02d", r));
    EXPECT_EQ(Text(kRanking, r, 0), QString::asprintf("%02d", r + 1));
    EXPECT_EQ(Colors(kRanking, r, 4), kRise);
  }
  // Every row now has a code that starts with a digit, from one frame or the other, so nothing is
  // reported.
  EXPECT_EQ(diagnostics, "");
  EXPECT_EQ(ui.calls, 3);
}

// Texts are reused from run to run; whatever the list did with them in between (values
// that come back, rows sorted, a cell set by other code), every run shows exactly what a
// fresh renderer shows for the same frame.
TEST_F(RenderListsTest, RunAfterRunShowsWhatAFreshRendererShows) {
  // Holds repeats next to each other and values that return after a change, so that from run to
  // run some cells keep their text, some change, and some go back to an earlier text.
  const float values[] = {1.5f, 2.5f, 1.5f, 1.5f, 2.5f, -3.25f, -3.25f, 7.0f};
  for (int run = 0; run < static_cast<int>(std::size(values)); ++run) {
    SCOPED_TRACE(run);
    std::vector<PickRecord> frame = Recs(20, values[run]);
    for (int i = 0; i < 20; ++i) {
      // Each run shifts the values by one row. From run 0 to run 1, row 0 goes from 1.5 to 2.5
      // while row 2 stays at 1.5, so changed and unchanged cells are mixed in one frame.
      frame[i].price = values[(run + i) % std::size(values)];
      frame[i].mainForce = values[(run + 2 * i) % std::size(values)];
    }
    StoreFrame(slotSet, 1004, frame);
    StoreFrame(slotSet, 1000, frame);
    Render();

    SlotSet freshSlots;
    StoreFrame(freshSlots, 1004, frame);
    StoreFrame(freshSlots, 1000, frame);
    std::vector<std::unique_ptr<ListCtrlModel>> fresh;
    IListCtrl* freshLists[kListCount] = {};
    for (int i = 0; i < kListCount; ++i) {
      fresh.push_back(std::make_unique<ListCtrlModel>());
      SetUpList(*fresh[i], kFeedLists[i]);
      freshLists[i] = fresh[i].get();
    }
    ListRenderer freshRenderer([](std::string_view) {});
    CountingInvoker freshUi;
    freshRenderer.RenderLists(freshSlots, freshLists, freshUi, [this](const QString& code) -> std::optional<QString> {
      auto it = book.find(code);
      return it == book.end() ? std::nullopt : std::optional<QString>(it->second);
    });
    // Only the lists of ids 1000 and 1004 receive frames here.
    for (int i : {0, 4})
      for (int r = 0; r < fresh[i]->GetItemCount(); ++r)
        for (int c = 0; c < fresh[i]->GetColumnCount(); ++c) {
          EXPECT_EQ(lists[i]->GetItemText(r, c), fresh[i]->GetItemText(r, c)) << i << " " << r << " " << c;
          if (i == 4 && c == 5) continue;  // set-up colours, moved by the sort
          EXPECT_EQ(lists[i]->GetItemTextColor(r, c), fresh[i]->GetItemTextColor(r, c)) << i << " " << r << " " << c;
          EXPECT_EQ(lists[i]->GetItemBkColor(r, c), fresh[i]->GetItemBkColor(r, c)) << i << " " << r << " " << c;
        }

    // Other code moves and sets cells before the next run.
    List(kRanking).checking = List(kPick1).checking = false;
    // The comparison reads no cell and only serves to move rows, taking their texts and colours
    // along. The checks are off because this happens outside a UI call.
    List(kRanking).SortItems([](std::intptr_t, std::intptr_t, std::intptr_t) { return 1; }, 0);
    // Column 6 shows volumeRatio, which is 1 in each frame. A renderer that skipped the write
    // because its own text had not changed would leave this "x" standing.
    List(kRanking).SetItemText(3, 6, QStringLiteral("x"));
    // The same trap in the pick list: its gain column reads "2.00%" in each run.
    List(kPick1).SetItemText(0, 2, QStringLiteral("y"));
    List(kRanking).checking = List(kPick1).checking = true;
  }
}

// Runs that the UI thread takes late, all at once, leave every list as the same runs taken
// one by one leave it: a row drawn again shows its latest drawing, a row that a later run
// leaves alone (an empty code, a letter in the first byte) keeps the earlier one. The
// render thread hands each list over once while it waits, and never waits itself.
TEST_F(RenderListsTest, RunsTakenLateLeaveWhatRunsTakenInTurnLeave) {
  PickRecord empty;  // zero bytes: an empty code
  PickRecord letter = Rec("A12345", -2.0f);
  std::vector<PickRecord> ranking20 = Recs(20, 2.0f), ranking5 = Recs(5, -1.0f);
  // Row 2 has no code in the shorter ranking frame, so it must go on showing what the run before
  // drew there.
  ranking5[2] = empty;
  using Run = std::vector<std::pair<int, std::vector<PickRecord>>>;
  // The runs draw ten lists in all but touch five different ones, so the deferred side needs only
  // five hand-offs. In the ranking list, the last run leaves row 0 to the second run's record and
  // draws row 1 again.
  const std::vector<Run> runs = {
      {{1000, Recs(6, 3.0f)}, {1001, {Rec("600000", 1.0f), Rec("000002", -1.0f)}}, {1004, ranking20}},
      {{1001, {empty, Rec("000003", 0.5f)}}, {1003, {letter}}, {1004, ranking5}},
      {{1000, {Rec("300001", -0.5f), empty}}, {1003, {Rec("600000", 0.0f), letter}}},
      {{1002, Recs(8, 0.01f)}, {1004, {empty, Rec("600000", 4.0f)}}},
  };

  std::vector<std::unique_ptr<ListCtrlModel>> inTurn;
  IListCtrl* inTurnLists[kListCount] = {};
  for (int i = 0; i < kListCount; ++i) {
    inTurn.push_back(std::make_unique<ListCtrlModel>());
    SetUpList(*inTurn[i], kFeedLists[i]);
    inTurnLists[i] = inTurn[i].get();
  }
  std::string inTurnDiagnostics;
  ListRenderer inTurnRenderer([&](std::string_view t) { inTurnDiagnostics += t; });
  SlotSet inTurnSlots;
  CountingInvoker inTurnUi;
  const NameLookup names = [this](const QString& code) -> std::optional<QString> {
    auto it = book.find(code);
    return it == book.end() ? std::nullopt : std::optional<QString>(it->second);
  };

  ui.defer = true;
  // The second round starts from lists that are already drawn, which shows that taking the first
  // batch left nothing behind that would disturb the next.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ui.calls = 0;
    unsigned drawnLists = 0;
    for (const Run& run : runs) {
      for (const auto& [id, records] : run) {
        StoreFrame(slotSet, id, records);
        StoreFrame(inTurnSlots, id, records);
      }
      const unsigned drawn = Render();
      // The reference renderer gets the same frames, but its invoker does not defer, so each run
      // reaches its lists before the next begins.
      EXPECT_EQ(drawn, inTurnRenderer.RenderLists(inTurnSlots, inTurnLists, inTurnUi, names));
      drawnLists |= drawn;
    }
    EXPECT_EQ(ui.calls, std::popcount(drawnLists)) << "one hand-off per list while it waits";
    for (int i = 0; i < kListCount; ++i) EXPECT_EQ(Snapshot(*lists[i]), setUp[i]) << "nothing drawn yet: " << i;
    ui.RunPosted();
    for (int i = 0; i < kListCount; ++i) EXPECT_EQ(Snapshot(*lists[i]), Snapshot(*inTurn[i])) << "list " << i;
    EXPECT_EQ(diagnostics, inTurnDiagnostics);
    // Makes the current state the baseline, so that in the next round "nothing drawn yet" is
    // judged against this round's result.
    for (int i = 0; i < kListCount; ++i) setUp[i] = Snapshot(*lists[i]);
  }
}

// Behind a busy UI thread, the frames that come while a list's hand-off waits stay in its
// slot, the last one winning, and the take wakes the render thread to draw it.
TEST_F(RenderListsTest, FramesBehindAWaitingHandOffStayInTheSlotUntilItsTake) {
  int wakes = 0;
  // The callback stands in for waking the render thread. Nothing renders by itself here, so the
  // test counts the wakes and calls Render where that thread would.
  renderer.Bind(lists, [&] { ++wakes; });
  const std::vector<PickRecord> first = Recs(20, 2.0f), skipped = Recs(20, -3.0f);
  std::vector<PickRecord> latest = Recs(5, -1.0f);
  latest[1] = Rec("600000", 0.5f);

  ui.defer = true;
  StoreFrame(slotSet, 1004, first);
  StoreFrame(slotSet, 1001, Recs(6, 1.0f));
  EXPECT_EQ(Render(WaitingList::kLeaveInSlot), (1u << 4) | (1u << 1));
  StoreFrame(slotSet, 1004, skipped);
  EXPECT_EQ(Render(WaitingList::kLeaveInSlot), 0u) << "its hand-off still waits";
  // Overwrites only the first five records in the slot; records 5 to 19 still hold the skipped
  // frame's bytes. They must not be drawn, so the renderer has to go by the count of 5.
  StoreFrame(slotSet, 1004, latest);
  StoreFrame(slotSet, 1002, Recs(2, 1.0f));
  EXPECT_EQ(Render(WaitingList::kLeaveInSlot), 1u << 2) << "a list with nothing waiting is drawn";
  EXPECT_EQ(slotSet.items[4].pending, 1);
  // Two hand-offs from the first run and one for the list of id 1002; the run that found the
  // ranking list waiting made none.
  EXPECT_EQ(ui.calls, 3);
  EXPECT_EQ(wakes, 0);

  ui.RunPosted();
  EXPECT_EQ(wakes, 1) << "only the ranking list's take, which left a slot behind";
  // The take draws what was handed over, the first frame. The newer one is still in the slot and
  // needs the run below.
  EXPECT_EQ(Text(kRanking, 0, 4), "2.00%");
  EXPECT_EQ(Render(WaitingList::kLeaveInSlot), 1u << 4);
  ui.RunPosted();
  // The slot was empty at this take, so there was nothing to wake for.
  EXPECT_EQ(wakes, 1);

  // What the two frames drawn in turn leave, the skipped one never seen.
  ListCtrlModel reference;
  SetUpList(reference, FeedList::Ranking);
  // Only the ranking list is given; a null entry stands for a list that is not there.
  IListCtrl* referenceLists[kListCount] = {nullptr, nullptr, nullptr, nullptr, &reference};
  ListRenderer inTurn([](std::string_view) {});
  SlotSet inTurnSlots;
  InlineUiInvoker inline_;
  const NameLookup names = [this](const QString& code) -> std::optional<QString> {
    auto it = book.find(code);
    return it == book.end() ? std::nullopt : std::optional<QString>(it->second);
  };
  for (const std::vector<PickRecord>& frame : {first, latest}) {
    StoreFrame(inTurnSlots, 1004, frame);
    inTurn.RenderLists(inTurnSlots, referenceLists, inline_, names);
  }
  EXPECT_EQ(Snapshot(*lists[4]), Snapshot(reference));
  EXPECT_EQ(Text(kRanking, 1, 2), "浦发银行");
  EXPECT_EQ(Text(kRanking, 10, 4), "2.00%") << "rows past the latest count: the first frame's";

  // Once the window has gone nothing is woken, and a merging run draws a waiting list at once.
  renderer.StopWaking();
  StoreFrame(slotSet, 1004, first);
  EXPECT_EQ(Render(WaitingList::kLeaveInSlot), 1u << 4);
  StoreFrame(slotSet, 1004, skipped);
  EXPECT_EQ(Render(WaitingList::kLeaveInSlot), 0u);
  // The same waiting list that gave 0 just above counts as drawn here: merging adds the frame to
  // the hand-off already waiting instead of leaving it in the slot.
  EXPECT_EQ(Render(WaitingList::kMerge), 1u << 4);
  ui.RunPosted();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(Text(kRanking, 0, 4), "-3.00%");
}

TEST_F(RenderListsTest, SpeedColumnKeepsItsSetUpColours) {
  auto recs = Recs(20, 5.0f);
  for (int i = 0; i < 20; i += 2) recs[i].riseSpeedPct = -3.0f;
  StoreFrame(slotSet, 1004, recs);
  Render();
  for (int r = 0; r < 20; ++r) {
    EXPECT_EQ(Text(kRanking, r, 5), recs[r].riseSpeedPct > 0 ? "0.50%" : "-3.00%");
    EXPECT_EQ(Colors(kRanking, r, 5), (std::pair{setUp[4][r][5].textColor, setUp[4][r][5].bkColor}));
    EXPECT_EQ(Colors(kRanking, r, 5), r % 2 == 0 ? kFall : kRise);  // alternating by row
  }
}

TEST_F(RenderListsTest, EmptyCodeDrawnIn1007ButSkippedIn1008) {
  // Gives the empty code a name, so a row that is drawn without a code shows "no code" and can be
  // told from a row that was skipped.
  book[QString()] = QStringLiteral("no code");
  PickRecord empty = Rec("");
  empty.changePct = 4.0f;
  StoreFrame(slotSet, 1000, {Rec("600000"), empty});
  StoreFrame(slotSet, 1001, {Rec("600000"), empty});
  Render();
  EXPECT_EQ(Text(kPick1, 1, 0), "");
  EXPECT_EQ(Text(kPick1, 1, 1), "no code");
  EXPECT_EQ(Text(kPick1, 1, 3), "4.00%");
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Colors(kPick1, 1, c), kRise);
  // Compares text and colours with the set-up: in this list a record without a code inside the
  // count leaves its row as it was, neither drawn nor blanked.
  EXPECT_EQ(Row(List(kPick2), 1), setUp[1][1]);
  EXPECT_EQ(Text(kPick2, 0, 0), "600000");
  // The first pick list: both tests fail for the empty code; the second stops at the first.
  EXPECT_EQ(diagnostics, Diagnostics(3));
}

TEST_F(RenderListsTest, LetterCodeWritesDiagnosticAndIsDrawn) {
  StoreFrame(slotSet, 1003, {Rec("A12345", 2.0f)});
  Render();
  EXPECT_EQ(Text(kPick4, 0, 0), "A12345");
  EXPECT_EQ(Colors(kPick4, 0, 0), kRise);
  for (int r = 1; r < 4; ++r) EXPECT_EQ(Colors(kPick4, r, 0), kBlank);
  EXPECT_EQ(diagnostics, kRenderDiagnostic);
}

TEST_F(RenderListsTest, OnlyPendingSlotsAreDrawnOnceEach) {
  StoreFrame(slotSet, 1001, Recs(6));
  StoreFrame(slotSet, 1001, Recs(2));  // the second frame replaces the first before the run
  EXPECT_EQ(Render(), 1u << 1);
  EXPECT_EQ(ui.calls, 1);
  EXPECT_EQ(Text(kPick2, 1, 0), "600001");
  // The slot still holds record 2 of the first frame behind the new count of 2, so an empty cell
  // here shows that the count decides what is drawn.
  EXPECT_EQ(Text(kPick2, 2, 0), "");
  ExpectOthersUntouched({kPick2});
  for (const ListSlot& s : slotSet.items) EXPECT_EQ(s.pending, 0);
  // The mark is cleared in the renderer's own copies too, so a later run does not draw the same
  // frame again.
  for (const ListSlot& s : renderer.DisplayCopies()) EXPECT_EQ(s.pending, 0);

  EXPECT_EQ(Render(), 0u);  // nothing new
  EXPECT_EQ(ui.calls, 1);

  for (int id = 1000; id <= 1004; ++id) StoreFrame(slotSet, id, Recs(3));
  // Bits 0 to 4 are all set: every list had a new frame.
  EXPECT_EQ(Render(), 0x1fu);
  EXPECT_EQ(ui.calls, 6);  // one hand-off per list drawn, never one per cell
}

TEST_F(RenderListsTest, AFrameMakesItsOwnStaleListCurrentInTheSameCall) {
  // Allowed outside a UI call, as the checked lists object only when the mark is cleared there.
  for (IListCtrl* list : lists) list->SetStale(true);
  StoreFrame(slotSet, 1001, Recs(2));
  EXPECT_EQ(Render(), 1u << 1);
  EXPECT_EQ(ui.calls, 1);
  for (int i = 0; i < kListCount; ++i) EXPECT_EQ(lists[i]->Stale(), i != 1) << "list " << i;
  // The drawn list shows its rise and fall colours again; the others still read as old.
  for (int c = 0; c < 4; ++c) {
    // The display colour is what the user sees, and the item colour is what the cell holds. They
    // agree on a current list, while a stale list shows the stale colour over colours it has kept.
    EXPECT_EQ(List(kPick2).DisplayTextColor(0, c), List(kPick2).GetItemTextColor(0, c));
    EXPECT_EQ(List(kPick1).DisplayTextColor(0, c), kStaleTextColor);
    EXPECT_NE(List(kPick1).GetItemTextColor(0, c), kStaleTextColor) << "its own colours are kept";
  }
}

TEST_F(RenderListsTest, ClosedWindowDrawsNothing) {
  ui.closed = true;
  StoreFrame(slotSet, 1004, Recs(1));
  EXPECT_EQ(Render(), 0u);
  ExpectOthersUntouched({});
  EXPECT_EQ(diagnostics, "");  // rows 1-19 were never visited
  // The frame is used up although nothing was drawn, so a closed window does not leave a slot
  // pending for each later run to find.
  EXPECT_EQ(slotSet.items[4].pending, 0);
}

TEST_F(RenderListsTest, SlotContentOutsideTheRulesIsContained) {
  {
    std::lock_guard lock(slotSet.mutex);
    ListSlot& s = slotSet.items[4];
    s.listId = 1004;
    s.count = 234;  // more than the buffer holds
    s.pending = 1;
    // Fills the whole buffer with valid records, so the last row has something to show once the
    // count is cut down to what the buffer holds.
    for (int i = 0; i < kSlotRecords; ++i) Rec("600123").Encode(s.records.data() + i * PickRecord::kSize);
    ListSlot& neg = slotSet.items[1];
    neg.listId = 1001;
    neg.count = -3;
    neg.pending = 1;
    ListSlot& other = slotSet.items[2];
    other.listId = 999;  // names no list
    other.count = 1;
    other.pending = 1;
  }
  // The slot with id 999 is pending and has a count, yet sets no bit: the id stored in the slot
  // has to name a list.
  EXPECT_EQ(Render(), (1u << 4) | (1u << 1));
  EXPECT_EQ(renderer.DisplayCopies()[4].count, kSlotRecords);
  EXPECT_EQ(Text(kRanking, 19, 1), "600123");
  for (int r = 0; r < 6; ++r) EXPECT_EQ(Colors(kPick2, r, 0), kBlank);  // a negative count shows nothing
  ExpectOthersUntouched({kRanking, kPick2});
}

// What the alerts read: the rows each list shows once drawn, in the columns ListSetup names.
TEST_F(RenderListsTest, ShownRowsAreWhatEachListShows) {
  book[QStringLiteral("300750")] = QStringLiteral("宁德时代");
  for (const ListRows& rows : renderer.ShownRows()) EXPECT_TRUE(rows.empty()) << "placeholders name no stock";
  std::vector<PickRecord> pick;
  for (int r = 0; r < 8; ++r) {
    // Five digits that are not in the book, so the name is "--"; record 1 has no code at all.
    pick.push_back(Rec(r == 1 ? "" : "60000", 1.5f));
    pick.back().gainPct = 3.0f;
  }
  StoreFrame(slotSet, 1002, pick);
  std::vector<PickRecord> ranking(8, Rec(""));
  ranking[0] = Rec("300750", -0.004f);
  ranking[0].price = 12.5f;
  ranking[7] = Rec("000001", 2.0f);
  StoreFrame(slotSet, 1004, ranking);
  Render();
  // Only row 0 is in the new count. Row 7 was drawn by the frame before and stays, while rows 1 to
  // 6 never had a code, which leaves two stocks.
  StoreFrame(slotSet, 1004, {ranking[0]});  // the row past the latest count stays drawn
  Render();

  const ListRows& p = renderer.ShownRows()[static_cast<int>(kPick3)];  // four rows, the empty code shows no stock
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].rank, 1);
  // The rank is the row number counted from 1 and not the position among the stocks: the row
  // without a code leaves a gap, so the second entry has rank 3.
  EXPECT_EQ(p[1].rank, 3);
  EXPECT_EQ(p[0].code, QStringLiteral("60000"));
  EXPECT_EQ(p[0].name, QStringLiteral("--"));
  EXPECT_EQ(p[0].gain, QStringLiteral("3.00%"));
  EXPECT_EQ(p[0].change, QStringLiteral("1.50%"));
  // Pick lists have no price column and the ranking list has no gain column; the field without a
  // column stays empty.
  EXPECT_TRUE(p[0].price.isEmpty());
  const ListRows& r = renderer.ShownRows()[static_cast<int>(kRanking)];
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, QStringLiteral("宁德时代"));
  EXPECT_EQ(r[0].price, QStringLiteral("12.50"));
  EXPECT_EQ(r[0].change, QStringLiteral("-0.00%"));
  EXPECT_TRUE(r[0].gain.isEmpty());
  EXPECT_EQ(r[1].rank, 8);
  // Each row as the list holds it, in the columns the list's description names.
  for (FeedList which : {kPick3, kRanking}) {
    const ListColumns columns = ColumnsOf(which);
    for (const ListedStock& stock : renderer.ShownRows()[static_cast<int>(which)]) {
      // Rank 1 is row 0, so one is taken off to find the cell.
      EXPECT_EQ(Text(which, stock.rank - 1, columns.code), stock.code);
      EXPECT_EQ(Text(which, stock.rank - 1, columns.name), stock.name);
    }
  }

  // A shorter frame empties the pick list's rows below it: they show no stock any more.
  StoreFrame(slotSet, 1002, {Rec("600000")});
  Render();
  // The pick list blanks its rows past the count, so their stocks go as well, where the ranking
  // list above kept its row.
  ASSERT_EQ(renderer.ShownRows()[static_cast<int>(kPick3)].size(), 1u);
  EXPECT_EQ(renderer.ShownRows()[static_cast<int>(kPick3)][0].name, QStringLiteral("浦发银行"));
}

// The set-up's captions sit where the description says the code and the name are.
TEST(ListColumnsTest, CaptionsMatchTheDescription) {
  for (FeedList which : kFeedLists) {
    ListCtrlModel list;
    SetUpList(list, which);
    const ListColumns columns = ColumnsOf(which);
    EXPECT_EQ(list.Columns()[columns.code].caption, QStringLiteral("代码"));
    EXPECT_EQ(list.Columns()[columns.name].caption, QStringLiteral("名称"));
    EXPECT_EQ(list.Columns()[columns.change].caption, QStringLiteral("涨幅"));
    // A negative index means that the list has no such column, so there is no caption to look up.
    if (columns.price >= 0) {
      EXPECT_EQ(list.Columns()[columns.price].caption, QStringLiteral("现价"));
    }
    if (columns.gain >= 0) {
      EXPECT_EQ(list.Columns()[columns.gain].caption, QStringLiteral("收益"));
    }
  }
}

TEST_F(RenderListsTest, NoLookupMeansDashes) {
  StoreFrame(slotSet, 1000, {Rec("600000")});
  // An empty lookup is accepted and gives the same dashes as a code that is not in the book.
  renderer.RenderLists(slotSet, lists, ui, NameLookup{});
  EXPECT_EQ(Text(kPick1, 0, 1), "--");
  IListCtrl* none[kListCount] = {};
  StoreFrame(slotSet, 1000, {Rec("600001")});
  // A pending frame whose list pointer is null is not drawn and sets no bit.
  EXPECT_EQ(renderer.RenderLists(slotSet, none, ui, NameLookup{}), 0u);
}

TEST(RenderListsStdout, DefaultSinkWritesTheDiagnosticWithoutLineEnd) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  // Writes out what is already buffered, so that earlier test output does not end up in the file.
  std::fflush(stdout);
  // Keeps a second descriptor for the real stdout, which the dup2 below would otherwise close.
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(file.handle(), STDOUT_FILENO), 0);
  {
    ListRenderer renderer;
    ListCtrlModel list;
    SetUpList(list, FeedList::Pick4);
    IListCtrl* lists[kListCount] = {nullptr, nullptr, nullptr, &list, nullptr};
    SlotSet set;
    // The first byte is a letter, so drawing this one record writes exactly one diagnostic.
    StoreFrame(set, 1003, {Rec("Z")});
    InlineUiInvoker ui;
    renderer.RenderLists(set, lists, ui, {});
  }
  // Puts stdout back before anything is compared, so a failure message reaches the terminal. The
  // diagnostic has to be written to the descriptor by now: text still in a buffer would miss the
  // file.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // The redirected stdout shares this file's position, which now stands after the diagnostic, so
  // reading has to go back to the start.
  file.seek(0);
  EXPECT_EQ(file.readAll().toStdString(), std::string(kRenderDiagnostic));
}

// The receiver and the renderer on their own threads, the way the program runs them; the
// sanitizer build checks the locking.
TEST(RenderListsThreads, ReceiverAndRendererShareTheSlots) {
  ListCtrlModel list;
  SetUpList(list, FeedList::Ranking);
  IListCtrl* lists[kListCount] = {nullptr, nullptr, nullptr, nullptr, &list};
  SlotSet set;
  InlineUiInvoker ui;
  ListRenderer renderer([](std::string_view) {});
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < 300; ++i) {
      // The frame's number is its change, so the text in column 4 tells which frame a row shows.
      auto recs = Recs(20, static_cast<float>(i));
      StoreFrame(set, 1004, recs);
    }
    done = true;
  });
  // Ends the loop if the receiver hangs for long, so the main thread does not render for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) renderer.RenderLists(set, lists, ui, {});
  // Comes before the assertion: a failed ASSERT leaves the function, and destroying a thread that
  // is still joinable ends the program.
  receiver.join();
  // The last frame may have been stored after the loop's final run, so one more run is needed
  // before frame 299 is sure to be in the list.
  renderer.RenderLists(set, lists, ui, {});
  ASSERT_TRUE(done);
  std::string last;
  // Reads the cell through the invoker, the same way the renderer reaches the list, rather than
  // directly from this thread.
  ui.Invoke([&] { last = list.GetItemText(19, 4).toStdString(); });
  EXPECT_EQ(last, "299.00%");
}

}  // namespace
