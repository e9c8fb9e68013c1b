#!/usr/bin/env bash
# Our engine beside the reference runtime on the same inputs, one table of shape, threads, ours,
# reference, ratio, max |diff|, CPU model and ISA. Usage:
#   bench/ort/compare.sh [build folder, default build/default]
# The two sides run shape by shape, one process each, ours and then the reference's, in ROUNDS
# rounds (default 5): a shared machine's speed moves from one minute to the next, and the
# reference's process now and then runs a shape at half its speed throughout, so the table gives
# each side's fastest round and the range of the rounds' ratios (see table.js).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
rounds="${ROUNDS:-5}"
bench="$build/bench/recognizer/tavix_engine_bench"
work="$build/bench-ort"
mkdir -p "$work"
rm -f "$work"/ours-*.json "$work"/reference-*.jsonl

"$bench" --write-inputs="$work"
ids=$(node -e 'for (const j of JSON.parse(require("fs").readFileSync(process.argv[1]))) console.log(j.id)' \
  "$work/jobs.json")
for r in $(seq 1 "$rounds"); do
  for t in 1 2; do
    for id in $ids; do
      DIRUV_BENCH_THREADS=$t "$bench" --outputs="$work" --benchmark_filter="^$id/" \
        --benchmark_format=json --benchmark_out="$work/ours-$t-$r-$id.json" \
        --benchmark_out_format=json >/dev/null
      node "$root/bench/ort/ort_bench.js" "$work/jobs.json" "$t" "$id" >>"$work/reference-$t-$r.jsonl"
    done
  done
done
for t in 1 2; do
  DIRUV_BENCH_THREADS=$t "$bench" --benchmark_filter='^cold_load' --benchmark_format=json \
    --benchmark_out="$work/ours-$t-cold.json" --benchmark_out_format=json >/dev/null
done
node "$root/bench/ort/table.js" "$work" "$rounds"
