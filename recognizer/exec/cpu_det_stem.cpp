#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "recognizer/exec/det_stem.h"
#include "recognizer/kernels/convolution/max_pool_concat_conv.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

bool HasAllWeights(const DetStemDesc& d) {
  for (const StemConvDesc* c : {&d.stem1, &d.stem2a, &d.stem2b, &d.stem3}) {
    if (c->weight == nullptr || c->bias == nullptr) return false;
  }
  return true;
}

// The geometry the fused kernel computes: 3x3 stride 2 padding 1, then two 2x2 stride-1
// convolutions, then 3x3 stride 2 padding 1. The last node's declared padding also fixes the
// output size the rest of the graph expects; with any padding but 1 the fused kernel would fill
// a tensor of another size than the one allocated, so such a graph takes the ordinary path.
bool KernelComputes(const DetStemDesc& d) {
  return d.stem1.kernel == 3 && d.stem1.stride == 2 && d.stem1.pad == 1 && d.stem2a.kernel == 2 &&
         d.stem2a.stride == 1 && d.stem2b.kernel == 2 && d.stem2b.stride == 1 &&
         d.stem3.kernel == 3 && d.stem3.stride == 2 && d.stem3.pad == 1;
}

Tensor Placeholder() { return Tensor({1}, std::vector<float>(1, 0.0f)); }

}  // namespace

bool RunCpuDetStem(const Tensor& input, const OnnxLite& det, StemResult& result) {
  if (kernels::SwitchPresent(kernels::switches::kDisableCpuDetStem)) return false;
  const std::vector<int64_t>& s = input.shape;
  if (s.size() != 4 || s[0] != 1 || s[1] != 3 || s[2] < 16 || s[3] < 32 || s[2] > INT_MAX ||
      s[3] > INT_MAX) {
    return false;
  }
  const int h = static_cast<int>(s[2]), w = static_cast<int>(s[3]);
  if (input.data.size() / 3 / static_cast<uint64_t>(w) < static_cast<uint64_t>(h)) return false;

  DetStemDesc d;
  if (!DescribeDetStem(det, d) || !HasAllWeights(d) || !KernelComputes(d)) return false;
  const int h1 = (h - 1) / 2 + 1, w1 = (w - 1) / 2 + 1;
  const int ho = (h1 - 1) / 2 + 1, wo = (w1 - 1) / 2 + 1;
  if (h1 < 1 || w1 < 1 || ho < 1 || wo < 1) return false;

  const int channels = d.stem3.out_channels;
  result.output = Tensor(
      {1, channels, ho, wo},
      std::vector<float>(
          static_cast<size_t>(channels) * static_cast<size_t>(ho) * static_cast<size_t>(wo), 0.0f));
  kernels::MaxPoolConcatConv2d(result.output.data.data(), input.data.data(), d.stem1.weight,
                               d.stem1.bias, d.stem1.out_channels, d.stem2a.weight, d.stem2a.bias,
                               d.stem2a.out_channels, d.stem2b.weight, d.stem2b.bias,
                               d.stem2b.out_channels, d.stem3.weight, d.stem3.bias, channels, h, w,
                               d.stem1.relu, d.stem3.relu);
  result.output_name = d.stem3.output;
  result.skipped = {d.stem1.output, d.stem2a.output, d.stem2b.output};
  return !result.output_name.empty();
}

void SeedStemValues(std::unordered_map<std::string, Tensor>& values, StemResult result) {
  values.emplace(result.output_name, std::move(result.output));
  values.emplace("x", Placeholder());
  for (const std::string& name : result.skipped) {
    if (!name.empty()) values.emplace(name, Placeholder());
  }
}

}  // namespace tavix::detail
