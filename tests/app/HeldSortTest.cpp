// SPDX-License-Identifier: GPL-3.0-or-later
// A held ranking sort against frames drawn by the real renderer on a thread of its own into
// the real window: the list keeps the rows as the renderer draws them in the server's
// order, whatever the sort, and the view shows those rows sorted. Compared with the same
// frames drawn into a list that nobody sorts.
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "AppTestSupport.h"
#include "app/VennorDlg.h"
#include "feed/Wire.h"
#include "lists/ListSetup.h"
#include "lists/RankingSort.h"
#include "lists/RenderLists.h"
#include "platform/qt/Controls.h"
#include "res/resource.h"
#include "support/PickRecords.h"

using namespace apptest;

namespace {

PickRecord Rec(const char* code, float change, float price) {
  PickRecord r = testsupport::PickRecordOf(code);
  r.price = price;
  r.changePct = change;
  r.riseSpeedPct = change / 4;
  int i = 0;
  for (float* f : {&r.volumeRatio, &r.mainForce, &r.institution, &r.boost, &r.longShort, &r.cumulative, &r.bullCatch})
    *f = change * static_cast<float>(++i) - 3;
  return r;
}

// n records of codes 000001 on, their values set by `seed` (a different spread each frame);
// the codes listed in `empty` are records with no code (zero bytes).
std::vector<PickRecord> Frame(int n, int seed, std::set<int> empty = {}) {
  std::vector<PickRecord> v;
  for (int i = 0; i < n; ++i) {
    const float change = static_cast<float>((i * 7 + seed * 3) % 11) - 4.5f;
    v.push_back(empty.count(i) ? PickRecord{} : Rec(QString::asprintf("%06d", i + 1).toLatin1().constData(), change, 10.0f + static_cast<float>((i * 5 + seed) % 9)));
  }
  return v;
}

void Store(SlotSet& slotSet, const std::vector<PickRecord>& records) {
  std::lock_guard lock(slotSet.mutex);
  ListSlot& slot = slotSet.items[kListCount - 1];
  slot.listId = kFirstListId + kListCount - 1;
  slot.count = static_cast<int>(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) records[i].Encode(slot.records.data() + i * PickRecord::kSize);
  slot.pending = 1;
}

class NowInvoker : public IUiInvoker {
 public:
  bool Invoke(const std::function<void()>& fn) override {
    fn();
    return true;
  }
  bool Post(std::function<void()> fn) override {
    fn();
    return true;
  }
};

struct Scenario {
  const char* name;
  std::vector<std::vector<PickRecord>> frames;
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      // The fault as reported: two 5-record frames of the same codes, other changes.
      {"two short frames", {Frame(5, 1), Frame(5, 2)}},
      {"short first frame, then full ones", {Frame(5, 1), Frame(20, 2), Frame(12, 3), Frame(20, 4)}},
      {"empty codes in the middle", {Frame(20, 1, {3, 9}), Frame(8, 2, {0, 4}), Frame(20, 3, {10, 11, 19})}},
  };
  return scenarios;
}

class HeldSortTest : public ::testing::TestWithParam<int> {};

// Each column, both directions (one click: descending, two: ascending), each scenario.
TEST_P(HeldSortTest, TheListHoldsTheServersOrderAndTheViewShowsItSorted) {
  const int column = GetParam();
  EnsureApp();
  for (const Scenario& scenario : Scenarios()) {
    for (int clicks : {1, 2}) {
      SCOPED_TRACE(testing::Message() << scenario.name << ", column " << column << (clicks == 1 ? " descending" : " ascending"));
      RecordingPresenter presenter;
      CVennorDlg dlg(presenter);
      ASSERT_TRUE(dlg.Create());
      Settle();
      auto* view = static_cast<ListViewWidget*>(dlg.GetDlgItem(IDC_RANKING_LIST));
      const CXListCtrl& list = *dlg.ListControl(IDC_RANKING_LIST);
      for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(view->Header()->viewport(), Qt::LeftButton, Qt::NoModifier, view->Header()->SectionRect(column).center());
      ASSERT_EQ(dlg.Lists().SortColumn(), column);
      const bool ascending = clicks == 2;
      ASSERT_EQ(dlg.Lists().SortAscending(), ascending);

      ListCtrlModel unsorted;  // the same frames, drawn where nothing sorts
      SetUpList(unsorted, FeedList::Ranking);
      IListCtrl* reference[kListCount] = {nullptr, nullptr, nullptr, nullptr, &unsorted};
      ListRenderer referenceRenderer([](std::string_view) {});
      SlotSet referenceSlotSet;
      NowInvoker now;

      ListRenderer renderer([](std::string_view) {});
      renderer.Bind(dlg.ListControls());
      SlotSet slotSet;
      int f = 0;
      for (const std::vector<PickRecord>& frame : scenario.frames) {
        SCOPED_TRACE(testing::Message() << "frame " << ++f);
        Store(slotSet, frame);
        std::thread render([&] { renderer.RenderLists(slotSet, dlg.ListControls(), dlg.UiInvoker(), {}); });
        render.join();
        Settle();  // the hand-off, on the UI thread
        Store(referenceSlotSet, frame);
        referenceRenderer.RenderLists(referenceSlotSet, reference, now, {});

        // The list: every cell as the renderer drew it, row by row in the server's order.
        for (int r = 0; r < unsorted.GetItemCount(); ++r)
          for (int c = 0; c < unsorted.GetColumnCount(); ++c) {
            ASSERT_EQ(list.GetItemText(r, c), unsorted.GetItemText(r, c)) << r << "," << c;
            ASSERT_EQ(list.GetItemTextColor(r, c), unsorted.GetItemTextColor(r, c)) << r << "," << c;
            ASSERT_EQ(list.GetItemBkColor(r, c), unsorted.GetItemBkColor(r, c)) << r << "," << c;
          }
        // The view: those rows, each once, in the sort's order; no code shows twice.
        const ShownList shown(view);
        std::set<int> rows;
        std::set<QString> codes;
        for (int r = 0; r < shown.GetItemCount(); ++r) {
          rows.insert(view->ListRow(r));
          EXPECT_TRUE(codes.insert(shown.GetItemText(r, 1)).second) << "code " << shown.GetItemText(r, 1).toStdString() << " twice";
          if (r + 1 < shown.GetItemCount()) {
            const QString a = shown.GetItemText(r, column), b = shown.GetItemText(r + 1, column);
            EXPECT_FALSE(ascending ? RankingTextBefore(column, b, a) : RankingTextBefore(column, a, b))
                << "rows " << r << " and " << r + 1 << ": " << a.toStdString() << " " << b.toStdString();
          }
        }
        EXPECT_EQ(static_cast<int>(rows.size()), unsorted.GetItemCount());
        // Painted so too: the top row's 涨幅 cell in the colours of the row the view puts there.
        const QImage image = view->viewport()->grab().toImage();
        const QRect top = view->CellRect(0, 4);
        EXPECT_EQ(PixelAt(image, top.left() + 1, top.top() + 1), shown.GetItemBkColor(0, 4));
      }
      dlg.DestroyWindow();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryColumn, HeldSortTest, ::testing::Range(0, 13),
                         [](const ::testing::TestParamInfo<int>& info) { return "column" + std::to_string(info.param); });

}  // namespace
