// The engine's own ONNX model reader: walks the protobuf wire format by hand, keeps only the
// fields the engine uses, converts every initializer to float32 and brings the older forms these
// model files use into the shapes the operators know. It stops there: the loaded model runs the
// rewrite pipeline, so the reader's tests and fuzzer see the graph exactly as imported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/model/import_options.h"

namespace tavix::detail {

// Tensor-valued attributes are not part of Attribute; the reader keeps their raw TensorProto
// bytes beside the node, for the import step to lift.
using TensorAttributes = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

Attribute ParseAttribute(const std::vector<uint8_t>& bytes, std::string* name,
                         std::vector<uint8_t>* tensor_bytes = nullptr);
Node ParseNode(const std::vector<uint8_t>& bytes, TensorAttributes* tensor_attributes = nullptr);
Tensor ParseTensor(const std::vector<uint8_t>& bytes, std::string* name);
// Appends to graph; tensor_attributes receives one entry per appended node.
void ParseGraph(const uint8_t* data, size_t size, Graph& graph,
                std::vector<TensorAttributes>* tensor_attributes = nullptr);

// Parses a whole model held in memory.
Graph ParseOnnxModel(const uint8_t* data, size_t size, const ImportOptions& options = {});
Graph LoadOnnxModel(const std::string& path, const ImportOptions& options = {});

// The op-type summary that DIRUV_DUMP_FUSED_OPS prints; with_nodes adds one line per node.
std::string FusedGraphSummary(const Graph& graph, const std::string& path, bool with_nodes);

}  // namespace tavix::detail
