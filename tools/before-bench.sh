#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The "before" side of a side-by-side bench table: the bench/ of a current checkout built
# against an older client, so that both sides run the same harness.
#
#   tools/before-bench.sh [CHECKOUT]     CHECKOUT: where bench/ comes from (default /work/main)
#
# BEFORE_TREE (default /work/before-tree): a detached worktree of BEFORE_COMMIT (default
# e76caba), made from CHECKOUT when missing. Its bench/ is replaced by CHECKOUT's (as it is on
# disk, uncommitted edits included), then the seams the old client lacks are stubbed in that
# copy only (steps below, each said as it is applied); nothing else in the tree may differ
# from the commit. Builds the release bench build in BEFORE_TREE/build-bench and prints its
# bin folder as the last line on stdout; everything else goes to stderr.
#
# Both sides in one sitting, on the same two cores, a group at a time by turns so that a
# change in the machine's load falls on both:
#   before=$(tools/before-bench.sh /work/main)
#   after=/work/main/build-bench/bin     # cmake --preset release -DVENNOR_BENCH=ON, built there
#   for g in startup micro latency rates flood accessibility journal alerts dayview strip \
#            throughput notice close long; do
#     for side in before after; do
#       taskset -c 2,3 python3 /work/main/bench/run_bench.py --bin "${!side}" --json --only $g >>$side.json
#     done
#   done
#   tools/side-by-side.py before.json after.json
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
compat=$here/before-bench
checkout=$(cd "${1:-/work/main}" && pwd)
tree=${BEFORE_TREE:-/work/before-tree}
commit=${BEFORE_COMMIT:-e76caba}

say() { echo "before-bench: $*" >&2; }
die() { say "$*"; exit 2; }

[ -f "$checkout/bench/run_bench.py" ] || die "$checkout has no bench/run_bench.py"
[ -e "$tree" ] || git -C "$checkout" worktree add --detach "$tree" "$commit" >&2
want=$(git -C "$tree" rev-parse "$commit^{commit}")
[ "$(git -C "$tree" rev-parse HEAD)" = "$want" ] || die "$tree is not at $commit"
# The before side must be the old client: nothing but bench/ (and the build) may differ.
if ! git -C "$tree" diff --quiet "$commit" -- . ':!bench' ||
   [ -n "$(git -C "$tree" status --porcelain --untracked-files=all -- . ':!bench' ':!build-bench')" ]; then
  die "$tree differs from $commit outside bench/; restore it first (git -C $tree status)"
fi

dirty=$(git -C "$checkout" status --porcelain -- bench | head -1)
say "bench/ from $checkout at $(git -C "$checkout" rev-parse --short HEAD)${dirty:+ with uncommitted edits}," \
    "client from $(git -C "$tree" rev-parse --short HEAD)"
rm -rf "$tree/bench"
cp -a "$checkout/bench" "$tree/bench"
find "$tree/bench" -name __pycache__ -prune -exec rm -rf {} +

# ---- compatibility steps, in the bench copy only --------------------------------------------
bench=$tree/bench
src=$tree/src

# Runs perl's `-pi -e EXPR` over bench/FILE when it holds `needle` (a fixed string, in
# $NEEDLE for EXPR) and says WHAT; a bench that no longer has it is said too (the build then
# tells whether something else is needed).
edit() {
  local file=$1 needle=$2 expr=$3 what=$4 n
  n=$(grep -cF -- "$needle" "$bench/$file" || true)
  if [ "$n" = 0 ]; then
    say "  $file: no '$needle' here any more, left as it is"
    return 0
  fi
  NEEDLE=$needle perl -pi -e "$expr" "$bench/$file"
  say "  $file: $what ($n line(s))"
}
# Replaces every `old` (a fixed string) in bench/FILE by `new`.
swap() { NEW=$3 edit "$1" "$2" 's/\Q$ENV{NEEDLE}\E/$ENV{NEW}/g' "'$2' -> '$3'"; }
# Puts line `text` after each line of bench/FILE that holds `anchor`.
after() { TEXT=$3 edit "$1" "$2" '$_ .= "$ENV{TEXT}\n" if index($_, $ENV{NEEDLE}) >= 0' "after '$2': '$3'"; }
forced_include() {
  mkdir -p "$bench/compat"
  cp "$compat/Compat.h" "$bench/compat/Compat.h"
  if ! grep -q 'compat/Compat.h' "$bench/CMakeLists.txt"; then
    printf '\n# Seams the old client lacks (tools/before-bench.sh).\ntarget_compile_options(vennor-benchlive PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/compat/Compat.h)\n' \
      >>"$bench/CMakeLists.txt"
    say "  CMakeLists.txt: compat/Compat.h forced into vennor-benchlive"
  fi
}

if ! grep -q 'bool Post(' "$src/surface/WindowSurface.h"; then
  say "the client's IUiInvoker has no Post (its lists take a blocking call each):"
  # The micro bench's counting invoker keeps its Post, which nothing calls: posts read 0.
  swap Micro.cpp 'bool Post(std::function<void()> fn) override {' 'bool Post(std::function<void()> fn) {'
  swap Micro.cpp 'return m_inner.Post(std::move(fn));' 'return m_inner.Invoke(fn);'
  # The floor's post goes through the window's QtUiInvoker, which has had Post all along.
  forced_include
  swap live/Latency.cpp 'FloorSampler(IUiInvoker& ui,' 'FloorSampler(QtUiInvoker& ui,'
  swap live/Latency.cpp 'IUiInvoker& m_ui;' 'QtUiInvoker& m_ui;'
  swap live/Latency.cpp 'm_ui.Post(' 'benchcompat::Post(m_ui, '
fi

if ! grep -q 'postGate' "$src/session/Session.h"; then
  say "the client's session has no post gate for the alerts:"
  forced_include
  swap live/Latency.cpp 'options.alerts.postGate =' 'benchcompat::postGate ='
  after live/Latency.cpp 'const std::string sessionAlerts = Arg(a, "--session-alerts", "");' \
    '  if (sessionAlerts == "1" && Arg(a, "--alerts-gate-ms", "0") != "0") return benchcompat::NoAlertsGate();'
fi

if [ ! -d "$src/dayview" ]; then
  say "the client has no day windows:"
  if [ -f "$bench/live/Track.cpp" ]; then
    cp "$compat/Track.cpp" "$bench/live/Track.cpp"
    say "  live/Track.cpp: the track mode fails with a clear error"
  fi
  if [ -f "$bench/JournalGen.cpp" ]; then
    cp "$compat/JournalGen.cpp" "$bench/JournalGen.cpp"
    say "  JournalGen.cpp: fails with a clear error (its days feed only the day figures)"
  fi
fi

if ! grep -q 'feedserver_source' "$tree/tools/feed-server/CMakeLists.txt" &&
   grep -q 'feedserver_source' "$bench/CMakeLists.txt"; then
  printf '\n# The feed stand-in of the old tree has no frame-source library (tools/before-bench.sh).\nadd_library(feedserver_source INTERFACE)\n' \
    >>"$bench/CMakeLists.txt"
  say "  CMakeLists.txt: an empty feedserver_source"
fi

# ---- build ----------------------------------------------------------------------------------
cd "$tree"
mkdir -p build-bench
log=$tree/build-bench/before-bench.log
if ! { cmake -S . -B build-bench --preset release -DVENNOR_BENCH=ON && cmake --build build-bench -j4; } >"$log" 2>&1; then
  grep -E 'error|FAILED' "$log" | head -40 >&2 || true
  die "the build failed (whole log: $log): the bench may use another seam the old client lacks; add a step above"
fi
say "built (log: $log); the old client's src/ untouched: $(git diff --quiet "$commit" -- src tools && echo yes || echo NO)"
echo "$tree/build-bench/bin"
