/*
 * Works out how wide each item of a batch is in the tensors along a graph, starting from the
 * widths at the input. The nodes are walked in stored order, so a node's first input must already
 * have an entry from an earlier node. Convolutions and average pools compute a new width from
 * kernel, stride and pads; the other accepted ops pass it on. An op or attribute that cannot be
 * followed gives an empty map, which is how failure is told.
 */
#include <climits>
#include <unordered_set>

#include "recognizer/exec/gpu_only.h"

namespace tavix::detail {

// Ops listed here have their attributes read and their width recomputed. One that is in neither
// list makes the whole map empty, so a new fused op must be entered in the list that fits its
// effect on width.
bool IsSpatialConvOp(const std::string& op) {
  static const std::unordered_set<std::string> kOps = {"Conv",
                                                       "FusedConvRelu",
                                                       "FusedConvGelu",
                                                       "FusedConvHardSwish",
                                                       "FusedConvSwish",
                                                       "FusedConvSigmoid",
                                                       "FusedConvHardSigmoid",
                                                       "FusedDepthwiseHardSwish",
                                                       "FusedDepthwiseExpandGeluProjectAdd",
                                                       "FusedDepthwisePointwiseConv",
                                                       "FusedDepthwisePointwiseConvGelu",
                                                       "FusedDepthwisePointwiseConvRelu",
                                                       "FusedDepthwisePointwiseConvHardSwish"};
  return kOps.contains(op);
}

// For these ops the width of the first input is taken over; further inputs are not compared with
// it. The map holds lengths without an axis, so a Transpose leaves the number as it is.
bool IsWidthPreservingOp(const std::string& op) {
  static const std::unordered_set<std::string> kOps = {"Identity",
                                                       "Squeeze",
                                                       "Unsqueeze",
                                                       "Transpose",
                                                       "Add",
                                                       "Mul",
                                                       "Sub",
                                                       "Div",
                                                       "Relu",
                                                       "Sigmoid",
                                                       "HardSigmoid",
                                                       "HardSwish",
                                                       "Erf",
                                                       "BatchNormalization",
                                                       "FusedExpandGeluProjectAdd",
                                                       "FusedMatMulBias",
                                                       "MatMul",
                                                       "Softmax"};
  return kOps.contains(op);
}

// Takes only the horizontal values. ONNX orders kernels and strides as height, width and pads as
// top, left, bottom, right, hence the indexes 1, 1 and 3. On false, `out` is left untouched.
bool ReadPoolAttributes(const Graph& graph, const Node& node, PoolGeometry& out) {
  // With automatic padding the pads would depend on the input size, so fixed numbers could not
  // describe the node.
  if (node.AttrString("auto_pad", "NOTSET") != "NOTSET") return false;
  const std::vector<int64_t> dilations = node.AttrInts("dilations", {1, 1});
  // The width formula uses the kernel as it stands; a kernel of 3 with dilation 2 would cover 5
  // columns.
  if (dilations.size() != 2 || dilations[1] != 1) return false;
  int64_t kernel = 0;
  const std::vector<int64_t> shape = node.AttrInts("kernel_shape", {});
  if (shape.size() == 2) {
    kernel = shape[1];
  } else if (node.inputs.size() >= 2) {
    // Without kernel_shape the width comes from the last dimension of the four-dimensional weight.
    // If that is not found either, the kernel stays 0 and is refused below.
    const auto w = graph.initializers.find(node.inputs[1]);
    if (w != graph.initializers.end() && w->second.shape.size() == 4) kernel = w->second.shape[3];
  }
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  if (strides.size() != 2 || pads.size() != 4) return false;
  // Keeps the casts to 32 bits lossless. A zero passes here; the next check refuses it for kernel
  // and stride, which also rules out a division by zero.
  for (int64_t v : {kernel, strides[1], pads[1], pads[3]}) {
    if (v < 0 || v > INT32_MAX) return false;
  }
  if (kernel < 1 || strides[1] < 1) return false;
  out = {int32_t(kernel), int32_t(strides[1]), int32_t(pads[1]), int32_t(pads[3])};
  return true;
}

std::unordered_map<std::string, std::vector<int32_t>> BuildBatchWidthMap(
    const OnnxLite::Impl& impl, const std::string& input, const std::vector<int32_t>& widths) {
  std::unordered_map<std::string, std::vector<int32_t>> map;
  map.emplace(input, widths);
  const Graph& graph = impl.graph;
  for (const Node& node : graph.nodes) {
    if (node.inputs.empty() || node.outputs.size() != 1) return {};
    const auto in = map.find(node.inputs[0]);
    if (in == map.end()) return {};
    // A copy, because the input's own entry must stay as it is for other nodes that read the same
    // tensor.
    std::vector<int32_t> out = in->second;
    const bool pool = node.op_type == "AveragePool";
    if (IsSpatialConvOp(node.op_type) || pool) {
      PoolGeometry g;
      if (!ReadPoolAttributes(graph, node, g)) return {};
      // Ends the walk without discarding it: the entries found so far are returned, and outputs
      // from this pool onward have none.
      if (pool && (g.pad_begin != 0 || g.pad_end != 0)) break;
      for (int32_t& w : out) {
        // Width 100 with kernel 3, stride 2 and pads 1 and 1 gives a span of 99, then 99 / 2 + 1 =
        // 50. An item narrower than the kernel has a negative span, which counts as 0 and gives
        // width 1. The sum is taken in 64 bits so it cannot overflow.
        const int64_t span = int64_t{w} + g.pad_begin + g.pad_end - g.kernel;
        w = int32_t((span < 0 ? 0 : span) / g.stride + 1);
      }
    } else if (node.op_type != "FusedSEGateMul" && !IsWidthPreservingOp(node.op_type)) {
      return {};
    }
    // Catches a zero or negative width that a width-preserving node has carried over.
    for (int32_t w : out) {
      if (w <= 0) return {};
    }
    map[node.outputs[0]] = std::move(out);
  }
  return map;
}

}  // namespace tavix::detail
