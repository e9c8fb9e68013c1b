// Writes the input tensors of every reference job and the job list the reference script reads.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/testing/model_paths.h"
#include "recognizer/testing/reference_data.h"

int main() {
  try {
    const std::string dir = tavix::reference::DataDir();
    std::filesystem::create_directories(dir);
    // The value the recogniser's terminal Softmax reads in the rewritten graph: the logits both
    // engines also report.
    const tavix::detail::OnnxLite model(tavix::onnx_test::kRecognizerModel,
                                        tavix::Backend::Cpu);
    const auto& graph = model.impl().graph;
    tavix::reference::WriteInputs(dir, tavix::reference::Jobs(), graph.nodes.back().inputs.at(0));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reference inputs: %s\n", e.what());
    return 1;
  }
}
