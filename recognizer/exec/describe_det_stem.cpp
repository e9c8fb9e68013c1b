/*
 * Matches the first nodes of a graph against the detector stem and fills descriptors with their
 * geometry and with pointers into the graph's initializers. Matching runs node by node: the output
 * channels found for one convolution are the input channels demanded of the next, so the order of
 * the calls matters. A match says only that the graph has the pattern; RunCpuDetStem decides
 * afterwards whether the declared strides and paddings suit its kernel. The graph is only read,
 * and a mismatch answers false.
 */
#include <climits>
#include <cstdint>

#include "recognizer/exec/det_stem.h"

namespace tavix::detail {
namespace {

// Both spellings match because the activation is recorded apart, in the descriptor's relu flag.
bool IsConv(const Node& node) { return node.op_type == "FusedConvRelu" || node.op_type == "Conv"; }

// An absent auto_pad reads as NOTSET, which makes the callers take the explicit pads instead.
bool IsSamePad(const Node& node) {
  const std::string auto_pad = node.AttrString("auto_pad", "NOTSET");
  return auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER";
}

// The named initializer, or null when the name is empty or names no initializer.
const Tensor* Initializer(const Graph& graph, const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = graph.initializers.find(name);
  return it == graph.initializers.end() ? nullptr : &it->second;
}

// A dim the descriptors can hold as an int.
bool IntDim(int64_t dim) { return dim >= 0 && dim <= INT_MAX; }

// The kernels read every value the shape promises, so a tensor whose data is shorter than its
// shape is never described.
bool Complete(const Tensor& t) {
  // A [8, 3, 3, 3] weight needs at least 8 * 3 * 3 * 3 = 216 values; surplus values are accepted.
  uint64_t count = 1;
  for (int64_t d : t.shape) {
    if (!IntDim(d)) return false;
    count *= static_cast<uint64_t>(d);
    if (count > (uint64_t{1} << 40)) return false;
  }
  return t.data.size() >= count;
}

// A weight that another node produces is not an initializer, so it yields null and the node is not
// described. A non-null answer also tells the callers that outputs[0] exists and that each dim
// fits an int.
const Tensor* ConvWeight(const Graph& graph, const Node& node) {
  if (node.inputs.size() < 2 || node.outputs.empty()) return nullptr;
  const Tensor* w = Initializer(graph, node.inputs[1]);
  if (w == nullptr || w->shape.size() != 4 || !Complete(*w)) return nullptr;
  return w;
}

// The bias at input index `at`: an initializer with exactly `count` values.
const Tensor* ConvBias(const Graph& graph, const Node& node, size_t at, int64_t count) {
  if (node.inputs.size() <= at) return nullptr;
  const Tensor* b = Initializer(graph, node.inputs[at]);
  // The cast keeps the value, since callers pass dim 0 of a weight that ConvWeight accepted, which
  // is not negative. Only the number of values is compared, not the bias's shape.
  if (b == nullptr || b->data.size() != static_cast<uint64_t>(count)) return nullptr;
  return b;
}

}  // namespace

// DescribeDetStem uses the count to make sure that the values the stem's run replaces with
// placeholders have no reader outside the stem.
int CountReads(const Graph& graph, const std::string& name) {
  int reads = 0;
  for (const Node& node : graph.nodes) {
    for (const std::string& input : node.inputs) reads += input == name ? 1 : 0;
  }
  return reads;
}

// `in_channels` is the previous convolution's output count, which ties this weight to its place in
// the chain.
bool DescribeConvStem(const Graph& graph, const Node& node, StemConvDesc& out, int in_channels) {
  if (!IsConv(node)) return false;
  const Tensor* w = ConvWeight(graph, node);
  if (w == nullptr || w->shape[1] != in_channels || w->shape[0] < 4) return false;

  // A missing attribute reads as stride 1. The descriptor holds a single stride, so unequal ones
  // are refused.
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  if (strides.size() != 2 || strides[0] != strides[1] || strides[0] < 1 || !IntDim(strides[0])) {
    return false;
  }
  // SAME padding is recorded as 0, and so is the explicit [0, 0, 1, 1], because the first entry
  // stands for the list.
  int pad = 0;
  if (!IsSamePad(node)) {
    const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
    if (pads.size() != 4 || pads[0] < INT_MIN || pads[0] > INT_MAX) return false;
    pad = static_cast<int>(pads[0]);
  }
  const Tensor* b = ConvBias(graph, node, 2, w->shape[0]);
  if (b == nullptr) return false;

  out.output = node.outputs[0];
  out.weight = w->data.data();
  out.bias = b->data.data();
  out.out_channels = static_cast<int>(w->shape[0]);
  out.kernel = static_cast<int>(w->shape[2]);
  out.stride = static_cast<int>(strides[0]);
  out.pad = pad;
  out.relu = node.op_type == "FusedConvRelu";
  // The square-kernel check comes last, so `out` is already filled when a 2x3 kernel answers
  // false.
  return w->shape[2] == w->shape[3];
}

bool DescribeRgbStem(const Graph& graph, StemConvDesc& out) {
  out = StemConvDesc{};
  if (graph.nodes.empty() || graph.inputs.empty()) return false;
  const Node& node = graph.nodes[0];
  if (!IsConv(node) || node.inputs.size() < 2 || node.outputs.empty()) return false;
  if (node.inputs[0] != graph.inputs[0]) return false;
  const Tensor* w = ConvWeight(graph, node);
  if (w == nullptr || w->shape[0] < 8 || w->shape[1] != 3 || w->shape[2] != 3 || w->shape[3] != 3) {
    return false;
  }
  // Without the attribute the strides read as {1, 1}, so a node that omits it is refused here.
  if (node.AttrInts("strides", {1, 1}) != std::vector<int64_t>{2, 2}) return false;
  // SAME padding counts as 1 here, unlike in DescribeConvStem, which records 0.
  int pad = 1;
  if (!IsSamePad(node)) {
    const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
    // All four sides must agree: [0, 0, 1, 1] is refused, while a missing attribute reads as four
    // zeros and gives pad 0.
    if (pads.size() != 4 || pads[1] != pads[0] || pads[2] != pads[0] || pads[3] != pads[0] ||
        pads[0] < INT_MIN || pads[0] > INT_MAX) {
      return false;
    }
    pad = static_cast<int>(pads[0]);
  }
  const Tensor* b = ConvBias(graph, node, 2, w->shape[0]);
  if (b == nullptr) return false;

  out.output = node.outputs[0];
  out.weight = w->data.data();
  out.bias = b->data.data();
  out.out_channels = static_cast<int>(w->shape[0]);
  out.kernel = 3;
  out.stride = 2;
  out.pad = pad;
  out.relu = node.op_type == "FusedConvRelu";
  return out.weight != nullptr && out.bias != nullptr && !out.output.empty();
}

// `out` is reset first, so nothing from an earlier call survives a mismatch.
bool DescribeDetStem(const Graph& graph, DetStemDesc& out) {
  out = DetStemDesc{};
  if (!DescribeRgbStem(graph, out.stem1) || graph.nodes.size() < 4) return false;
  const Node& n0 = graph.nodes[0];
  const Node& n1 = graph.nodes[1];
  const Node& n2 = graph.nodes[2];
  const Node& n3 = graph.nodes[3];
  // n0.outputs[0] may be read because DescribeRgbStem has already refused a node 0 without
  // outputs.
  if (n1.inputs.empty() || n1.outputs.empty() || n1.inputs[0] != n0.outputs[0]) return false;
  if (n2.inputs.empty() || n2.outputs.empty() || n2.inputs[0] != n1.outputs[0]) return false;
  if (n3.op_type != "FusedMaxPoolConcatConvRelu" && n3.op_type != "FusedMaxPoolConcatConv") {
    return false;
  }
  // The second call reads the stem2a.out_channels that the first one wrote, so the two cannot be
  // swapped.
  if (!DescribeConvStem(graph, n1, out.stem2a, out.stem1.out_channels) ||
      !DescribeConvStem(graph, n2, out.stem2b, out.stem2a.out_channels) || out.stem2a.kernel != 2 ||
      out.stem2b.kernel != 2) {
    return false;
  }

  // Node 3 must join node 0's output with node 2's. Together with the read counts at the end, this
  // means that node 0's two readers are exactly node 1 and node 3.
  bool reads_stem = false, reads_branch = false;
  for (const std::string& input : n3.inputs) {
    if (input.empty() || graph.initializers.contains(input)) continue;
    reads_stem |= input == n0.outputs[0];
    reads_branch |= input == n2.outputs[0];
  }
  if (!reads_stem || !reads_branch) return false;

  // The bias is the last input, the weight the one before it.
  if (n3.inputs.size() < 2) return false;
  // A node 3 without a bias ends with its weight, whose rank of 4 fails this rank test.
  const Tensor* b = Initializer(graph, n3.inputs.back());
  if (b == nullptr || b->shape.size() != 1) return false;
  const Tensor* w = Initializer(graph, n3.inputs[n3.inputs.size() - 2]);
  // The weight must take the concatenated channels, for instance 8 pooled plus 8 from the branch,
  // so 16. The sum is formed in 64 bits because the two ints have not been bounded together yet.
  if (w == nullptr || w->shape.size() != 4 || !Complete(*w) || w->shape[2] != 3 ||
      w->shape[3] != 3 ||
      w->shape[1] != static_cast<int64_t>(out.stem2b.out_channels) + out.stem1.out_channels) {
    return false;
  }
  // The fused kernel reads one bias per output channel.
  if (w->shape[0] < 1 || b->data.size() < static_cast<uint64_t>(w->shape[0])) return false;
  if (n3.AttrInts("strides", {1, 1}) != std::vector<int64_t>{2, 2}) return false;
  const std::vector<int64_t> pads = n3.AttrInts("pads", {0, 0, 0, 0});
  // A missing attribute arrives as four zeros and gives pad 0; a list of any other length than
  // four leaves the 1.
  int pad = 1;
  if (pads.size() == 4) {
    if (pads[0] < INT_MIN || pads[0] > INT_MAX) return false;
    pad = static_cast<int>(pads[0]);
  }

  // An empty name is stored rather than refused at once; the final condition turns it into false.
  out.stem3.output = n3.outputs.empty() ? std::string() : n3.outputs[0];
  out.stem3.weight = w->data.data();
  out.stem3.bias = b->data.data();
  out.stem3.out_channels = static_cast<int>(w->shape[0]);
  out.stem3.kernel = 3;
  out.stem3.stride = 2;
  out.stem3.pad = pad;
  out.stem3.relu = n3.op_type == "FusedMaxPoolConcatConvRelu";
  out.pool_channels = out.stem1.out_channels;
  out.stem2a_channels = out.stem2a.out_channels;
  // The sum fits an int: it equals dim 1 of node 3's weight, which Complete has bounded.
  out.concat_channels = out.stem1.out_channels + out.stem2b.out_channels;

  // The stem's run leaves only a placeholder under the input's name, so no other node may read
  // it.
  return !n0.inputs.empty() && CountReads(graph, n0.inputs[0]) == 1 &&
         CountReads(graph, n0.outputs[0]) == 2 && CountReads(graph, n1.outputs[0]) == 1 &&
         CountReads(graph, n2.outputs[0]) == 1 && !out.stem3.output.empty();
}

bool DescribeDetStem(const OnnxLite& model, DetStemDesc& out) {
  // The load check comes before impl() is used, so a default-constructed model answers false with
  // an empty descriptor.
  if (!model.IsLoaded()) {
    out = DetStemDesc{};
    return false;
  }
  return DescribeDetStem(model.impl().graph, out);
}

}  // namespace tavix::detail
