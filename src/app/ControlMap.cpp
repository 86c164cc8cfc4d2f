// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ControlMap.h"

#include "overview/LabelColors.h"
#include "res/resource.h"

namespace {
// Maps the status labels and feed lists to the dialog's control ids, and label ids back to labels.
// The tables are indexed by enum value, so their order must follow StatusLabel and FeedList. The
// functions that colour, mark or describe a label first turn the id into a StatusLabel; the index
// changes and stale bits come in as arguments, and nothing is stored here.
constexpr int kLabelIds[kStatusLabelCount] = {IDC_SH_INDEX,      IDC_SZ_INDEX,       IDC_SME_INDEX,
                                              IDC_GEM_INDEX,     IDC_ADVANCE_COUNT,  IDC_DECLINE_COUNT,
                                              IDC_UNCHANGED_COUNT, IDC_LIMITUP_COUNT, IDC_LIMITDOWN_COUNT};
constexpr int kListIds[kFeedListCount] = {IDC_PICK_LIST1, IDC_PICK_LIST2, IDC_PICK_LIST3, IDC_PICK_LIST4,
                                          IDC_RANKING_LIST};
constexpr int kTitleIds[kFeedListCount] = {IDC_PICK_TITLE1, IDC_PICK_TITLE2, IDC_PICK_TITLE3, IDC_PICK_TITLE4,
                                           IDC_RANKING_TITLE};
}  // namespace

int TitleIdOf(FeedList list) { return kTitleIds[static_cast<int>(list)]; }

int ControlIdOf(StatusLabel label) { return kLabelIds[static_cast<int>(label)]; }
int ControlIdOf(FeedList list) { return kListIds[static_cast<int>(list)]; }
int NoticeBoxId() { return IDC_NOTICE_EDIT; }

// Searches the table that ControlIdOf indexes, so the two stay inverse as long as no id appears
// twice in it.
std::optional<StatusLabel> StatusLabelOf(int controlId) {
  for (int i = 0; i < kStatusLabelCount; ++i)
    if (kLabelIds[i] == controlId) return static_cast<StatusLabel>(i);
  return std::nullopt;
}

// A range test: it relies on the title ids being consecutive in resource.h, from the first pick
// title to the ranking title. An unrelated id numbered between them would pass as a title.
bool IsListTitle(int controlId) { return controlId >= IDC_PICK_TITLE1 && controlId <= IDC_RANKING_TITLE; }

std::optional<COLORREF> LabelTextColor(int controlId, const std::atomic<float> (&indexChange)[4],
                                       unsigned staleSources, const Look& look) {
  // Titles keep the theme's text colour whatever staleSources says.
  if (IsListTitle(controlId)) return ColorsOf(look.theme).text;
  if (const std::optional<StatusLabel> label = StatusLabelOf(controlId))
    return StatusLabelColor(*label, indexChange, staleSources, look);
  return std::nullopt;
}

QString LabelMark(int controlId, const std::atomic<float> (&indexChange)[4], const Look& look) {
  const std::optional<StatusLabel> label = StatusLabelOf(controlId);
  return label ? StatusLabelMark(*label, indexChange, look) : QString();
}

bool LabelStale(int controlId, unsigned staleSources) {
  const std::optional<StatusLabel> label = StatusLabelOf(controlId);
  return label && (staleSources & SourceBit(SourceOf(*label))) != 0;
}

QString LabelTrendWord(int controlId, const std::atomic<float> (&indexChange)[4]) {
  const std::optional<StatusLabel> label = StatusLabelOf(controlId);
  // The test for no label must come first, since IsIndexLabel dereferences it. Labels that are not
  // an index get no word either.
  if (!label || !IsIndexLabel(*label)) return QString();
  // The trend the colour is drawn from, so that the words agree with what is drawn.
  return TrendWord(StatusLabelTrend(*label, indexChange));
}
