// Loads a model the test graph builder wrote, through the whole load path (read, import,
// rewrite, analyse), from a file private to the test process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::detail {

inline OnnxLite LoadBuilt(const onnx_test::GraphBuilder& builder, int64_t opset,
                          const OnnxLite::LoadOptions& options = {},
                          Backend backend = Backend::Cpu) {
  const std::string path =
      ::testing::TempDir() + "tavix_exec_" + std::to_string(getpid()) + ".onnx";
  builder.WriteModel(path, opset);
  OnnxLite model(path, backend, options);
  std::remove(path.c_str());
  return model;
}

}  // namespace tavix::detail
