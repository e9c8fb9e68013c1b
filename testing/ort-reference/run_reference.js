// Runs the reference ONNX runtime on every job that the engine's test tool wrote, once, and
// writes each graph output beside the job's input: raw float32 plus a JSON of its dims.
// With "extra_output" the job runs a copy of the model to which one more graph output (that
// value) is added by appending a second graph message holding only that output entry; protobuf
// merges it into the first. The copy is written beside the outputs for our engine to load too.
'use strict';
const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

function varint(n) {
  const out = [];
  while (n >= 0x80) { out.push((n & 0x7f) | 0x80); n = Math.floor(n / 128); }
  out.push(n);
  return Buffer.from(out);
}

function field(number, bytes) {
  return Buffer.concat([varint(number * 8 + 2), varint(bytes.length), bytes]);
}

function withExtraOutput(model, name) {
  const valueInfo = field(1, Buffer.from(name, 'utf8'));
  const graph = field(12, valueInfo);
  return Buffer.concat([model, field(7, graph)]);
}

const io = require('./tensor_io');
const readTensor = (stem) => io.readTensor(ort, stem);
const {writeTensor} = io;

async function main() {
  const jobsFile = process.argv[2];
  const dir = path.dirname(jobsFile);
  const jobs = JSON.parse(fs.readFileSync(jobsFile, 'utf8'));
  const options = {
    intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  };
  const sessions = new Map();
  const results = [];
  for (const job of jobs) {
    let modelPath = job.model;
    if (job.extra_output) {
      modelPath = path.join(dir, path.basename(job.model, '.onnx') + '.logits.onnx');
      if (!sessions.has(modelPath)) {
        fs.writeFileSync(modelPath, withExtraOutput(fs.readFileSync(job.model), job.extra_output));
      }
    }
    if (!sessions.has(modelPath)) sessions.set(modelPath, await ort.InferenceSession.create(modelPath, options));
    const session = sessions.get(modelPath);
    const feeds = {[job.input]: readTensor(path.join(dir, job.id + '.input'))};
    const outputs = await session.run(feeds);
    const names = [];
    session.outputNames.forEach((name, k) => {
      writeTensor(path.join(dir, `${job.id}.output${k}`), outputs[name]);
      names.push(name);
    });
    results.push({id: job.id, model: modelPath, outputs: names});
  }
  fs.writeFileSync(path.join(dir, 'results.json'), JSON.stringify(results, null, 2) + '\n');
}

main().catch((e) => { console.error('reference run failed:', e); process.exit(1); });
