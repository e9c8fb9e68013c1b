// The import step between parsing and rewriting: these model files keep their constants in
// "Constant" nodes and use the attribute forms of older opsets, which the operators do not read.
#pragma once

#include <vector>

#include "recognizer/model/graph.h"
#include "recognizer/model/import_options.h"
#include "recognizer/model/onnx_reader.h"

namespace tavix::detail {

// Lifts "Constant" nodes into initializers named by their output, and turns the attribute forms
// of "Slice" (below opset 10) and "Clip" (below opset 11) into initializer inputs.
// Then removes multiplications by one and rewrites the HardSwish chains (import_rewrites.h).
// tensor_attributes runs parallel to graph.nodes.
void ImportOnnxForms(Graph& graph, const std::vector<TensorAttributes>& tensor_attributes,
                     const ImportOptions& options = {});

}  // namespace tavix::detail
