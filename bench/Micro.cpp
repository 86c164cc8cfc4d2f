// SPDX-License-Identifier: GPL-3.0-or-later
// In-process figures on Google Benchmark: the snapshot refresh against a plain UTF-8 decode
// of the same bytes, and the hand-offs into the UI thread per RenderLists run.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>

#include "QuoteAnswers.h"
#include "feed/Wire.h"
#include "lists/ListSetup.h"
#include "surface/RecordingWindow.h"
#include "lists/RenderLists.h"
#include "web/QuoteBook.h"

namespace {

const std::string& SnapshotBytes() {
  static const std::string bytes = QuoteAnswers(5000, 1).Snapshot(0);
  return bytes;
}

// From the fetched bytes to the rewritten CodeNameMap.txt: the decode FetchUrlText does, then
// everything RefreshQuoteBook does after its fetch, into an empty book.
void BM_SnapshotRefresh(benchmark::State& state) {
  const std::string& bytes = SnapshotBytes();
  QTemporaryDir dir;
  for (auto _ : state) {
    QuoteBook store(SnapshotConfig{}, dir.path());
    const QString answer = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    store.ApplySnapshotAnswer(answer);
    benchmark::DoNotOptimize(store.Size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SnapshotRefresh)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecodeFloor(benchmark::State& state) {
  const std::string& bytes = SnapshotBytes();
  for (auto _ : state) {
    QString answer = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    benchmark::DoNotOptimize(answer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SnapshotDecodeFloor)->Unit(benchmark::kMillisecond);

class CountingInvoker : public IUiInvoker {
 public:
  bool Invoke(const std::function<void()>& fn) override {
    ++calls;
    return m_inner.Invoke(fn);
  }
  bool Post(std::function<void()> fn) override {
    ++posts;
    return m_inner.Post(std::move(fn));
  }
  long calls = 0;  // blocking
  long posts = 0;

 private:
  InlineUiInvoker m_inner;
};

void FillRecords(ListSlot& slot, int listId, int count, int seed) {
  slot.pending = 1;
  slot.listId = listId;
  slot.count = count;
  for (int r = 0; r < count; ++r) {
    PickRecord rec;
    const std::string code = std::to_string(600000 + (seed * 37 + r) % 3000);
    std::memcpy(rec.code.data(), code.data(), 6);
    int i = 0;
    for (float* f : rec.Fields()) *f = static_cast<float>((seed + r + i++) % 17) - 5.5f;
    rec.Encode(slot.records.data() + r * PickRecord::kSize);
  }
}

// The five lists set up like the window's, a renderer and its slots.
struct RenderRig {
  RenderRig() {
    for (FeedList which : kFeedLists) SetUpList(window.List(which), which);
  }
  RecordingWindow window;
  IListCtrl* const (&lists)[kListCount] = window.Lists();
  ListRenderer renderer{[](std::string_view) {}};
  SlotSet slotSet;
};

// Runs of RenderLists with 1 to 5 pending lists; the counters are the blocking calls and the
// posted hand-offs per list drawn.
void BM_RenderListsInvokes(benchmark::State& state) {
  RenderRig rig;
  IListCtrl* const (&listRef)[kListCount] = rig.lists;
  ListRenderer& renderer = rig.renderer;
  SlotSet& slotSet = rig.slotSet;
  CountingInvoker ui;
  long drawnLists = 0, runs = 0;
  const NameLookup names = [](const QString&) { return std::optional<QString>(QStringLiteral("名称")); };
  for (auto _ : state) {
    const int pending = 1 + static_cast<int>(runs % kListCount);
    {
      std::lock_guard lock(slotSet.mutex);
      for (int i = 0; i < pending; ++i)
        FillRecords(slotSet.items[i], kFirstListId + i, i == 4 ? 20 : 6, static_cast<int>(runs));
    }
    const unsigned drawn = renderer.RenderLists(slotSet, listRef, ui, names);
    drawnLists += __builtin_popcount(drawn);
    ++runs;
  }
  state.counters["invokes"] = static_cast<double>(ui.calls);
  state.counters["lists_drawn"] = static_cast<double>(drawnLists);
  state.counters["invokes_per_list"] = drawnLists > 0 ? static_cast<double>(ui.calls) / drawnLists : 0;
  state.counters["posts_per_list"] = drawnLists > 0 ? static_cast<double>(ui.posts) / drawnLists : 0;
}
BENCHMARK(BM_RenderListsInvokes)->Unit(benchmark::kMicrosecond);

// One ranking frame drawn into an in-memory list (every cell changes): the render thread's
// share of the frame-to-screen latency, without the thread hops.
void BM_RenderRankingFrame(benchmark::State& state) {
  RenderRig rig;
  IListCtrl* const (&listRef)[kListCount] = rig.lists;
  ListRenderer& renderer = rig.renderer;
  SlotSet& slotSet = rig.slotSet;
  InlineUiInvoker ui;
  const NameLookup names = [](const QString&) { return std::optional<QString>(QStringLiteral("名称")); };
  long runs = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(slotSet.mutex);
      FillRecords(slotSet.items[4], kFirstListId + 4, 20, static_cast<int>(runs++ % 2));
    }
    benchmark::DoNotOptimize(renderer.RenderLists(slotSet, listRef, ui, names));
  }
}
BENCHMARK(BM_RenderRankingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
