#!/usr/bin/env bash
# The whole program on the benchmark pages of recognizer/testdata, as the user interface runs
# it: a cold process each time (load, rewrite, run), median of RUNS (default 10) wall times, and
# the e2e_ms stage lines (DIRUV_PROFILE_E2E) of the median run. Beside it, the reference
# runtime's median time for the same detector and recogniser tensors that our pipeline built
# for the page (bench/ort/ort_bench.js, one intra-op thread and the given THREADS), so that the
# model's share against the pipeline's shows.
# Usage: bench/recognizer/e2e.sh [build folder, default build/default] (RUNS=10 THREADS=1,
# PAGES="page_1280x720.png ..." for some of the pages)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
program="$build/bin/norvalet-recognition"
inputs="$build/recognizer/testing/tavix_pipeline_reference_inputs"
runs="${RUNS:-10}"
work="$build/bench-e2e"
mkdir -p "$work"
grep -m1 'model name' /proc/cpuinfo
grep -qw avx512f /proc/cpuinfo && echo "ISA: AVX-512F present" || echo "ISA: no AVX-512F"

for page in ${PAGES:-page_1280x720.png page_1920x1080.png page_2480x3508.png}; do
  image="$root/recognizer/testdata/$page"
  times=()
  for ((i = 0; i < runs; ++i)); do
    start=$(date +%s%N)
    DIRUV_PROFILE_E2E=1 "$program" --image "$image" >"$work/out.txt" 2>"$work/profile-$i.txt"
    times+=("$(( ($(date +%s%N) - start) / 1000000 )) $i")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "== $page: median of $runs cold runs ${median% *} ms, $(grep -c "" "$work/out.txt") lines read"
  echo "   all: $(printf '%s\n' "${times[@]}" | sort -n | cut -d' ' -f1 | tr '\n' ' ')"
  grep -v 'rec_pre' "$work/profile-${median#* }.txt" | sed 's/^/   /'
  awk '/rec_pre/ {pre += substr($2, 9); run += substr($3, 9); n++}
       END {printf "   %d recogniser batches: rec_pre %.1f ms, rec_run %.1f ms in all\n", n, pre, run}' \
    "$work/profile-${median#* }.txt"

  rm -rf "$work/ref" && mkdir -p "$work/ref"
  "$inputs" "$work/ref" "$page"
  node "$root/bench/ort/ort_bench.js" "$work/ref/jobs.json" "${THREADS:-1}" |
    node -e '
      let det = 0, rec = 0, n = 0;
      require("readline").createInterface({input: process.stdin}).on("line", (l) => {
        const j = JSON.parse(l);
        if (j.id.endsWith("_det")) det += j.median_ms; else { rec += j.median_ms; ++n; }
      }).on("close", () => console.log(`   reference: detector ${det.toFixed(1)} ms, ` +
          `${n} recogniser batches ${rec.toFixed(1)} ms (median per tensor, summed)`));'
done
