// Tensor files shared by the reference scripts and our engine's tools: raw little-endian float32
// beside a JSON array of dims.
'use strict';
const fs = require('fs');

function readTensor(ort, stem) {
  const dims = JSON.parse(fs.readFileSync(stem + '.json', 'utf8'));
  const raw = fs.readFileSync(stem + '.f32');
  const data = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.length));
  return new ort.Tensor('float32', data, dims);
}

function writeTensor(stem, tensor) {
  fs.writeFileSync(stem + '.f32', Buffer.from(tensor.data.buffer, tensor.data.byteOffset,
                                              tensor.data.byteLength));
  fs.writeFileSync(stem + '.json', JSON.stringify(tensor.dims) + '\n');
}

module.exports = {readTensor, writeTensor};
