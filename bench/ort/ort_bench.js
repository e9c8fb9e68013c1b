// The reference runtime in timing mode, on the inputs our engine's benchmark wrote: one session
// per model with the given intra-op thread count, inter-op 1, sequential, graph optimisation
// "all"; three warm-up runs, then the median of 20 runs (10 for the detector's big inputs).
// Prints one JSON line per job and writes each job's first output as <id>.reference. A job id
// after the thread count runs that job alone.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require(path.join(__dirname, '../../testing/ort-reference/node_modules/onnxruntime-node'));

const io = require(path.join(__dirname, '../../testing/ort-reference/tensor_io'));
const readTensor = (stem) => io.readTensor(ort, stem);
const {writeTensor} = io;

async function main() {
  const [jobsFile, threadsArg, only] = process.argv.slice(2);
  const threads = Number(threadsArg || 1);
  const dir = path.dirname(jobsFile);
  const jobs = JSON.parse(fs.readFileSync(jobsFile, 'utf8')).filter((j) => !only || j.id === only);
  if (jobs.length === 0) throw new Error(`no job ${only}`);
  const options = {
    intraOpNumThreads: threads, interOpNumThreads: 1, executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  };
  const sessions = new Map();
  for (const job of jobs) {
    if (!sessions.has(job.model)) {
      sessions.set(job.model, await ort.InferenceSession.create(job.model, options));
    }
    const session = sessions.get(job.model);
    const feeds = {[job.input]: readTensor(path.join(dir, job.id + '.input'))};
    let out;
    for (let i = 0; i < 3; ++i) out = await session.run(feeds);
    writeTensor(path.join(dir, job.id + '.reference'), out[session.outputNames[0]]);
    const runs = job.id.startsWith('bench_det') ? 10 : 20;
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const start = process.hrtime.bigint();
      await session.run(feeds);
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    const median = runs % 2 ? times[(runs - 1) / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
    console.log(JSON.stringify({id: job.id, threads, median_ms: median}));
  }
}

main().catch((e) => { console.error('reference timing failed:', e); process.exit(1); });
