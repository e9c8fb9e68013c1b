// The lite engine's own ONNX reader: a minimal protocol-buffer decoder that keeps only what the
// lite nets use (nodes with their operator, inputs, outputs and attributes, and the initializers
// by name). It checks the wire format, never the shapes: each net checks what it relies on.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavix::vesk {

struct LiteOnnxTensor {
  std::vector<int64_t> dims;
  int32_t data_type = 0;  // ONNX element type; FLOAT (1), INT64 (7) and BOOL (9) keep values
  std::vector<float> float_data;
  std::vector<int64_t> int64_data;  // INT64 values, or BOOL values as 0/1
};

struct LiteAttribute {
  std::vector<int64_t> ints;
  float f = 0.0f;
  int64_t i = 0;
  bool has_t = false;
  LiteOnnxTensor t;
};

struct LiteNode {
  std::string op_type;
  std::vector<std::string> inputs;  // empty names kept, so positions stay meaningful
  std::vector<std::string> outputs;
  std::unordered_map<std::string, LiteAttribute> attributes;
};

struct LiteModel {
  std::vector<LiteNode> nodes;
  std::unordered_map<std::string, LiteOnnxTensor> initializers;
};

// Reads and decodes a whole model file; throws std::runtime_error("vesk onnx: ...").
LiteModel ReadLiteModel(const std::string& path);
// The same decoding of bytes already in memory.
LiteModel DecodeLiteModel(const std::string& bytes);

}  // namespace tavix::vesk
