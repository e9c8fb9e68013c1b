// Writes the input tensors of every reference job and the job list the reference script reads.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "recognizer/model/onnx_reader.h"
#include "recognizer/testing/model_paths.h"
#include "testing/ort-reference/reference_data.h"

int main() {
  try {
    const std::string dir = tavix::reference::DataDir();
    std::filesystem::create_directories(dir);
    // The value the recogniser's terminal Softmax reads: the logits both engines also report.
    const auto graph = tavix::detail::LoadOnnxModel(tavix::onnx_test::kRecognizerModel);
    tavix::reference::WriteInputs(dir, tavix::reference::Jobs(), graph.nodes.back().inputs.at(0));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reference inputs: %s\n", e.what());
    return 1;
  }
}
