// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns the records of the five list slots into the texts and colours of the five lists.
//
// Threads: RenderLists runs on the render thread (one thread at a time). It holds the slot
// mutex only to copy the pending slots out, calls the name lookup with no lock of its own
// held, and hands each list's rows to the UI thread through IUiInvoker::Post without
// waiting for it. While a list's hand-off waits for the UI thread, its slot is either left
// pending (the next frames overwrite it there, as they would behind a render thread still
// busy with that list, and the UI thread's take wakes the render thread) or drawn at once,
// its rows replacing the older waiting ones. Either way a slow UI thread sees each list's
// latest state in one batch, never a half-written list, and the render thread never waits
// on it.
#include <QString>
#include "feed/RecordCode.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "feed/Wire.h"
#include "surface/ListCtrl.h"
#include "surface/WindowSurface.h"

// The stock name for a code, exact and case-sensitive, or nothing. Called on the render
// thread with no other lock held; the lookup takes the quote-book lock itself.
using NameLookup = std::function<std::optional<QString>(const QString& code)>;

// Receives the renderer's diagnostic text. Called on the render thread.
using DiagnosticSink = std::function<void(std::string_view text)>;

// Written once for every record whose code is empty or does not start with a digit.
inline constexpr std::string_view kRenderDiagnostic = "ddddddddddddda";

// The default sink: the text to standard output, no line end, flushed. Any thread.
void WriteDiagnosticToStdout(std::string_view text);
// The same to standard error, for vennor-cli, whose standard output carries JSON. Any thread.
void WriteDiagnosticToStderr(std::string_view text);

// Decoding of one record's fields into display texts. Any thread.
namespace render {
// v >= 0.01 in single precision; NaN is below.
inline bool IsRise(float v) { return v >= 0.01f; }
// "%0.2f%%" of v + 0.0005 (as double), locale-independent.
QString PercentText(float v);
// "%0.2f" of v + 0.0005.
QString PriceText(float v);
// v + 0.5 truncated toward zero, "%d"; nothing when v is NaN or the result does not fit a
// signed 32-bit integer (shown as "--" in fall colours).
std::optional<int> WholeNumber(float v);
}  // namespace render

// One row as its list shows it: the stock and the figures an alert quotes, as the renderer
// drew them into the columns ColumnsOf (ListSetup.h) names. Plain value.
struct ListedStock {
  QString code;
  QString name;
  int rank = 0;    // the row, from 1
  QString price;   // ranking list: 现价
  QString gain;    // pick lists: 收益
  QString change;  // 涨幅
};
using ListRows = std::vector<ListedStock>;

// What a run does with a pending list whose earlier hand-off the UI thread has not yet taken.
enum class WaitingList : std::uint8_t {
  kMerge,        // drawn now, into the waiting hand-off: every frame reaches the list in turn
  kLeaveInSlot,  // left pending in its slot for the run that follows the UI thread's take
};

class ListRenderer {
 public:
  // An empty sink means standard output. Any thread (construct before the render thread runs).
  explicit ListRenderer(DiagnosticSink diagnostics = {});
  ~ListRenderer();
  ListRenderer(const ListRenderer&) = delete;
  ListRenderer& operator=(const ListRenderer&) = delete;

  // Owner's thread (the lists' thread), before the render thread runs: reads each list's
  // row and column counts, which the drawing plans with. REQUIRES: the lists' rows and
  // columns do not change afterwards (the window's lists are fixed once set up). A list
  // RenderLists meets unbound is read on the render thread at its first frame.
  // `wake`, called on the UI thread (or the render thread) with no lock of the renderer's
  // held by the caller, makes the render thread run again: it follows each take of a
  // hand-off whose list was left pending (kLeaveInSlot). Empty: nothing is woken.
  void Bind(IListCtrl* const (&lists)[kListCount], std::function<void()> wake = {});
  // Owner's thread, after the render thread has ended: no later take calls `wake`.
  void StopWaking();

  // Render thread only. Copies every pending slot into its display copy (under
  // slotSet.mutex, nothing else under it), then draws each pending display copy into
  // lists[listId - 1000] (the lists in FeedList order; a null entry or a listId outside 1000
  // to 1004 draws nothing): its rows go to the list's hand-off, and one ui.Post per list
  // (none while an earlier one has not yet run) applies them on the UI thread with redraw
  // off, clearing the list's stale mark. `names` may be empty: every name is then "--".
  // Returns a bit mask of the lists drawn (bit i for lists[i]); a list whose Post was
  // refused (window closed) is not drawn and writes no diagnostic. With kLeaveInSlot, a
  // list whose earlier hand-off still waits is neither copied nor drawn: its slot stays
  // pending (and the run after the take draws it), so it is not in the mask.
  unsigned RenderLists(SlotSet& slotSet, IListCtrl* const (&lists)[kListCount], IUiInvoker& ui,
                       const NameLookup& names, WaitingList waiting = WaitingList::kMerge);

  // Render thread only (or after it has stopped). Pending 0 and zero-filled at first.
  const std::array<ListSlot, kListCount>& DisplayCopies() const { return m_displayCopies; }
  // Render thread only (or after it has stopped). What each list shows once the drawings
  // so far reach it: its rows that name a stock, top to bottom, each as it was last drawn
  // (a row a frame leaves alone keeps its earlier drawing, an emptied row is gone). Only
  // the rows the list has; empty before the list's first frame. Updated for the lists a
  // run draws, before it returns.
  const std::array<ListRows, kListCount>& ShownRows() const { return m_shownRows; }

 private:
  struct ListPlan;

  // Returns the pending slots it left pending: those in `leave`.
  unsigned CopyOut(SlotSet& slotSet, unsigned leave);
  void PlanPickList(ListPlan& plan, const ListSlot& copy, bool drawEmptyCode, const NameLookup& names);
  void PlanRankingList(ListPlan& plan, const ListSlot& copy, const NameLookup& names);

  // Takes `plan`'s rows into what list `index` shows (its first `rows` rows).
  void NoteShown(int index, const ListPlan& plan, int rows);

  struct HandOff;
  struct Shape {
    const IListCtrl* list = nullptr;  // the list the counts are of
    int rows = 0, columns = 0;
  };
  static Shape ShapeOf(const IListCtrl& list);

  DiagnosticSink m_diagnostics;
  std::function<void()> m_wake;  // Bind, then render thread only
  RecordCodeDecoder m_codes;  // render thread only
  std::array<ListSlot, kListCount> m_displayCopies;  // render thread only
  std::array<Shape, kListCount> m_shapes;  // Bind, then render thread only
  std::unique_ptr<std::array<ListPlan, kListCount>> m_plans;
  // Render thread only: each list's rows as drawn (an empty code: no stock), and those
  // that name one.
  std::array<std::array<ListedStock, kSlotRecords>, kListCount> m_drawnRows;
  std::array<ListRows, kListCount> m_shownRows;  // render thread only; texts reused across runs
  // Shared with the calls posted to the UI thread, which may run after the renderer is gone.
  std::array<std::shared_ptr<HandOff>, kListCount> m_handOffs;
};
