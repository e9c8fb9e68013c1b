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

// Each round's files: ours one per shape, the reference's one line per shape. A shared machine
// only ever slows a run down, and the reference's process now and then runs a shape at half its
// speed for the whole process, so each side's figure is its fastest round (the median of that
// process's runs) and the ratio is theirs; the range is that of the rounds' own ratios, each
// between two runs made one right after the other.
const rounds = Number(process.argv[3] || 1);
let isa = 'scalar';
const rows = [];
for (const t of [1, 2]) {
  let peak = 0;
  for (const job of jobs) {
    const ours = [], refs = [], ratios = [];
    for (let r = 1; r <= rounds; ++r) {
      const run = JSON.parse(fs.readFileSync(path.join(dir, `ours-${t}-${r}-${job.id}.json`), 'utf8'));
      isa = run.context.isa || isa;
      const m = run.benchmarks.find(
          (b) => b.run_name.split('/')[0] === job.id && b.aggregate_name === 'median');
      peak = Math.max(peak, ...run.benchmarks.filter((b) => b.peak_rss_mb).map((b) => b.peak_rss_mb));
      const reference = fs.readFileSync(path.join(dir, `reference-${t}-${r}.jsonl`), 'utf8').trim()
                            .split('\n').map((l) => JSON.parse(l));
      const ref = reference.find((x) => x.id === job.id).median_ms;
      ours.push(m.real_time);
      refs.push(ref);
      ratios.push(m.real_time / ref);
    }
    const shape = JSON.parse(fs.readFileSync(path.join(dir, job.id + '.input.json'), 'utf8'));
    const best = Math.min(...ours), bestRef = Math.min(...refs);
    rows.push([shape.join('x'), t, best.toFixed(1), bestRef.toFixed(1), (best / bestRef).toFixed(2),
               `${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}`,
               difference(job)]);
  }
  const cold = JSON.parse(fs.readFileSync(path.join(dir, `ours-${t}-cold.json`), 'utf8'));
  for (const b of cold.benchmarks) {
    if (b.run_type === 'iteration' && b.name.startsWith('cold_load')) {
      rows.push([b.name, t, b.real_time.toFixed(1), '', '', '', '']);
    }
  }
  rows.push(['peak resident MB', t, peak.toFixed(0), '', '', '', '']);
}
console.log(`CPU: ${os.cpus()[0].model}, ISA the engine may use here: ${isa}, ${rounds} rounds`);
console.log('| shape | threads | ours ms | reference ms | ratio | ratio range | max |diff| |');
console.log('|---|---|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
