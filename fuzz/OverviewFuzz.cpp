// SPDX-License-Identifier: GPL-3.0-or-later
// The three overview answers into the status bar labels.
//
// Input: the limit-statistics answer, a zero byte, the breadth answer, a zero byte, the
// index-quote answer (each decoded as FetchUrlText decodes a body).
// Invariants: nothing crashes, however deep the nesting; each step writes only its own
// labels: the limit step both of its labels or none, the breadth step its three in order,
// each a "%d" text of the stored count, or none (its counts as they were); the index step
// writes labels in record order, each at most once, with the text an independent cutting of
// the answer gives (field 3, the arrow of the stored change value, field 5; nothing for a
// record whose field 3, 4 or 5 is over 64 characters); a change value moves only when its
// label is written.
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "BookFuzzSupport.h"
#include "FuzzCheck.h"
#include "overview/MarketOverview.h"
#include "platform/Numbers.h"
#include "surface/RecordingWindow.h"

namespace {

// The label writes of the window in memory since the last Clear; anything else it is told is
// a fault of the pass.
class RecordingDialog : public RecordingWindow {
 public:
  void SetNoticeText(const QString&) override { FUZZ_CHECK(false); }
  void AppendNoticeText(const QString&) override { FUZZ_CHECK(false); }
  void ScrollNoticeToBottom() override { FUZZ_CHECK(false); }
  void MessageBox(const QString&) override { FUZZ_CHECK(false); }
  std::vector<std::pair<StatusLabel, QString>> Writes() const {
    std::vector<std::pair<StatusLabel, QString>> w;
    const std::vector<Call> calls = Calls();
    for (std::size_t i = m_seen; i < calls.size(); ++i) w.emplace_back(calls[i].label, calls[i].text);
    return w;
  }
  void Clear() { m_seen = Calls().size(); }

 private:
  std::size_t m_seen = 0;
};

// Four records with distinct non-zero change values, so that any stray store shows.
const char kPrimer[] =
    "var bULcZHor={rank:[\"1,000001,SH,3000.00,1.5,0.05%,-,-,-,-\",\"2,399001,SZ,9000.00,-2.5,-0.03%,-,-,-,-\","
    "\"2,399005,SME,6000.00,-0.75,0.00%,-,-,-,-\",\"2,399006,GEM,1800.00,3.25,0.18%,-,-,-,-\"],pages:1,total:4}";

void CheckCount(const std::pair<StatusLabel, QString>& write, StatusLabel id, std::int32_t value) {
  FUZZ_CHECK(write.first == id);
  FUZZ_CHECK(write.second == QString::number(value));
  bool ok = false;
  FUZZ_CHECK(write.second.toInt(&ok) == value && ok);
}

std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The label texts the index answer must give, by label slot; empty where none.
std::vector<std::pair<int, QString>> ModelIndex(const QString& text) {
  std::vector<std::pair<int, QString>> out;
  int k = 0;
  for (const QString& piece : fuzz::Runs(text, QLatin1Char('"'))) {
    if (k == 4) break;
    if (!piece.contains(QStringLiteral(",-,-,-,-"))) continue;
    const int slot = k++;
    const QStringList fields = fuzz::Runs(piece, QLatin1Char(','));
    if (fields.size() < 6) continue;
    if (fields[3].size() > 64 || fields[4].size() > 64 || fields[5].size() > 64) continue;
    const double d = WToF(fields[4]);
    // The arrow follows the value narrowed to float: down for NaN and for values below
    // zero that stay below it (those down to -2^-150 round to -0, which is up).
    const bool up = d >= -0x1p-150;
    out.emplace_back(slot, fields[3] + (up ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193")) + fields[5]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* starts[3];
  std::size_t sizes[3];
  fuzz::SplitAtZero(data, size, 3, starts, sizes);

  RecordingDialog dialog;
  MarketOverview overview(dialog, QString(), QString(), QString(), QString());
  overview.ApplyIndexQuotes(QString::fromLatin1(kPrimer));
  FUZZ_CHECK(dialog.Writes().size() == 4);
  dialog.Clear();

  // Step 1.
  overview.ApplyLimitCounts(fuzz::DecodeAnswer(starts[0], sizes[0]));
  FUZZ_CHECK(dialog.Writes().empty() || dialog.Writes().size() == 2);
  if (dialog.Writes().size() == 2) {
    CheckCount(dialog.Writes()[0], StatusLabel::LimitUp, overview.LimitUpCount());
    CheckCount(dialog.Writes()[1], StatusLabel::LimitDown, overview.LimitDownCount());
  } else {
    FUZZ_CHECK(overview.LimitUpCount() == 0 && overview.LimitDownCount() == 0);
  }
  dialog.Clear();

  // Step 2.
  const std::int32_t counts[3] = {overview.UnchangedCount(), overview.AdvanceCount(), overview.DeclineCount()};
  overview.ApplyBreadthCounts(fuzz::DecodeAnswer(starts[1], sizes[1]));
  FUZZ_CHECK(dialog.Writes().size() == 3 || dialog.Writes().empty());
  if (dialog.Writes().size() == 3) {
    CheckCount(dialog.Writes()[0], StatusLabel::Unchanged, overview.UnchangedCount());
    CheckCount(dialog.Writes()[1], StatusLabel::Advance, overview.AdvanceCount());
    CheckCount(dialog.Writes()[2], StatusLabel::Decline, overview.DeclineCount());
  } else {
    FUZZ_CHECK(overview.UnchangedCount() == counts[0] && overview.AdvanceCount() == counts[1] &&
               overview.DeclineCount() == counts[2]);
  }
  dialog.Clear();

  // Step 3.
  float before[4];
  for (int i = 0; i < 4; ++i) before[i] = overview.IndexChange()[i].load();
  const QString indexText = fuzz::DecodeAnswer(starts[2], sizes[2]);
  overview.ApplyIndexQuotes(indexText);
  const std::vector<std::pair<int, QString>> expected = ModelIndex(indexText);
  FUZZ_CHECK(dialog.Writes().size() == expected.size());
  bool written[4] = {};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int slot = expected[i].first;
    FUZZ_CHECK(dialog.Writes()[i].first == kIndexStatusLabels[slot]);
    FUZZ_CHECK(dialog.Writes()[i].second == expected[i].second);
    written[slot] = true;
    const float v = overview.IndexChange()[slot].load();
    const QString arrow = v >= 0 ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193");
    FUZZ_CHECK(dialog.Writes()[i].second.contains(arrow));
  }
  for (int i = 0; i < 4; ++i) {
    if (!written[i]) FUZZ_CHECK(Bits(overview.IndexChange()[i].load()) == Bits(before[i]));
  }
  return 0;
}
