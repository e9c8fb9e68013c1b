// The graph a rewrite test starts from: written by the test graph builder and read back through
// the reader and the import step, so a pass sees exactly what it sees on a loaded model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/model/onnx_reader.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {

inline Graph ImportedGraph(const onnx_test::GraphBuilder& builder, int64_t opset) {
  const std::string model = builder.Model(opset);
  return ParseOnnxModel(reinterpret_cast<const uint8_t*>(model.data()), model.size());
}

inline std::vector<std::string> OpTypes(const Graph& graph) {
  std::vector<std::string> ops;
  for (const Node& node : graph.nodes) ops.push_back(node.op_type);
  return ops;
}

}  // namespace tavix::detail
