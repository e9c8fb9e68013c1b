// The detector stem fast path: whether a loaded detector's first four nodes are the stem
// pattern (a 3x3 stride-2 convolution of the RGB input, two 2x2 convolutions after it and a
// max-pool-concat-convolution joining the first and the third), their weights and geometry, and
// the CPU run of that stem with one fused kernel in place of the graph executor.
//
// The descriptors point into the model's initializers and stay valid as long as the model lives.
// Every function only reads the model, so several threads may use one loaded model at once.
#pragma once

#include <array>
#include <string>
#include <unordered_map>

#include "recognizer/exec/onnx_lite.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

// One convolution of the stem; a default descriptor has an empty name, null pointers, zeros and
// false.
struct StemConvDesc {
  std::string output;
  const float* weight = nullptr;  // [out_channels, in channels, kernel, kernel]
  const float* bias = nullptr;    // out_channels values
  int out_channels = 0;
  int kernel = 0;
  int stride = 0;
  int pad = 0;
  bool relu = false;
};

struct DetStemDesc {
  StemConvDesc stem1;   // node 0, reads the RGB input
  StemConvDesc stem2a;  // node 1
  StemConvDesc stem2b;  // node 2
  StemConvDesc stem3;   // the convolution inside node 3
  int pool_channels = 0;
  int stem2a_channels = 0;
  int concat_channels = 0;
};

// How many node inputs name `name` (a node reading it twice counts twice).
int CountReads(const Graph& graph, const std::string& name);

// Each answers false for a graph that does not match (the descriptor may then be partly filled)
// and throws nothing but allocation failures.
bool DescribeConvStem(const Graph& graph, const Node& node, StemConvDesc& out, int in_channels);
bool DescribeRgbStem(const Graph& graph, StemConvDesc& out);
bool DescribeDetStem(const Graph& graph, DetStemDesc& out);
bool DescribeDetStem(const OnnxLite& model, DetStemDesc& out);

// The names the executor must find already computed so that it skips the stem nodes.
struct StemResult {
  Tensor output;                       // [1, C, Ho, Wo]
  std::string output_name;             // the last stem node's output
  std::array<std::string, 3> skipped;  // the three convolutions' outputs
};

// Computes the stem of a prepared [1, 3, H, W] detector input, or answers false (nothing is
// thrown for an unmet condition): DIRUV_DISABLE_CPU_DET_STEM present, an input under 16 x 32, a
// model without the stem pattern or with a geometry the fused kernel does not compute.
bool RunCpuDetStem(const Tensor& input, const OnnxLite& det, StemResult& result);

// Installs a stem result into a detector value map: the stem output under its name, and a
// one-element placeholder under "x" and under each skipped name.
void SeedStemValues(std::unordered_map<std::string, Tensor>& values, StemResult result);

}  // namespace tavix::detail
