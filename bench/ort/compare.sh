#!/usr/bin/env bash
# Our engine beside the reference runtime on the same inputs: one process per thread count
# (1 and 2) on each side, then one table of shape, threads, ours, reference, ratio, max |diff|,
# CPU model and ISA. Usage: bench/ort/compare.sh [build folder, default build/default]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
bench="$build/bench/recognizer/tavix_engine_bench"
work="$build/bench-ort"
mkdir -p "$work"

"$bench" --write-inputs="$work"
for t in 1 2; do
  DIRUV_BENCH_THREADS=$t "$bench" --outputs="$work" --benchmark_format=json \
    --benchmark_out="$work/ours-$t.json" --benchmark_out_format=json >/dev/null
  node "$root/bench/ort/ort_bench.js" "$work/jobs.json" "$t" >"$work/reference-$t.jsonl"
done
node "$root/bench/ort/table.js" "$work"
