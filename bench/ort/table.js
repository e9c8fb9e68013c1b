// Prints the comparison table from the files compare.sh collected.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const dir = process.argv[2];
const jobs = JSON.parse(fs.readFileSync(path.join(dir, 'jobs.json'), 'utf8'));

function readF32(stem) {
  const raw = fs.readFileSync(stem + '.f32');
  return new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
}

// Detector: max |diff| of the maps. Recogniser: our top-1 classes against the reference's
// arg-max, as the share of steps that differ, and the max |diff| of our top-1 probabilities
// against the reference's probability of the same class, over the steps whose class is not the
// blank (0). Ours holds (class, probability) pairs.
function difference(job) {
  const ours = readF32(path.join(dir, job.id + '.ours'));
  const ref = readF32(path.join(dir, job.id + '.reference'));
  if (job.id.startsWith('bench_det')) {
    let worst = 0;
    for (let i = 0; i < ours.length; ++i) worst = Math.max(worst, Math.abs(ours[i] - ref[i]));
    return worst.toExponential(2);
  }
  const steps = ours.length / 2;
  const v = ref.length / steps;
  let differ = 0;
  let worst = 0;
  for (let r = 0; r < steps; ++r) {
    const cls = ours[2 * r];
    let best = 0;
    for (let c = 1; c < v; ++c) if (ref[r * v + c] > ref[r * v + best]) best = c;
    if (best !== cls) ++differ;
    if (cls !== 0) worst = Math.max(worst, Math.abs(ours[2 * r + 1] - ref[r * v + cls]));
  }
  return `${differ}/${steps} steps, ${worst.toExponential(2)}`;
}

let isa = 'scalar';
const rows = [];
for (const t of [1, 2]) {
  const ours = JSON.parse(fs.readFileSync(path.join(dir, `ours-${t}.json`), 'utf8'));
  isa = ours.context.isa || isa;
  const reference = fs.readFileSync(path.join(dir, `reference-${t}.jsonl`), 'utf8').trim()
                        .split('\n').map((l) => JSON.parse(l));
  for (const job of jobs) {
    const median = ours.benchmarks.find(
        (b) => b.run_name.split('/')[0] === job.id && b.aggregate_name === 'median');
    const refRow = reference.find((r) => r.id === job.id);
    const shape = JSON.parse(fs.readFileSync(path.join(dir, job.id + '.input.json'), 'utf8'));
    rows.push([shape.join('x'), t, median.real_time.toFixed(1), refRow.median_ms.toFixed(1),
               (median.real_time / refRow.median_ms).toFixed(1), difference(job)]);
  }
  for (const b of ours.benchmarks) {
    if (b.run_type === 'iteration' && b.name.startsWith('cold_load')) {
      rows.push([b.name, t, b.real_time.toFixed(1), '', '', '']);
    }
  }
  const peak = Math.max(...ours.benchmarks.filter((b) => b.peak_rss_mb).map((b) => b.peak_rss_mb));
  rows.push(['peak resident MB', t, peak.toFixed(0), '', '', '']);
}
console.log(`CPU: ${os.cpus()[0].model}, ISA the engine may use here: ${isa}`);
console.log('| shape | threads | ours ms | reference ms | ratio | max |diff| |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
