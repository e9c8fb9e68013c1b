// The activation right after a fused depthwise-pointwise node, absorbed into it.
#include "recognizer/rewrite/chain_scan.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// One activation that can be absorbed, with the op type and name suffix that result.
struct Row {
  const char* activation;
  const char* fused;
  const char* suffix;
  bool gelu;  // turned off by the GELU switch, else by the HardSwish/ReLU one
};

constexpr Row kRows[] = {
    {"FusedHardSwish", "FusedDepthwisePointwiseConvHardSwish", "_hardswish", false},
    {"Relu", "FusedDepthwisePointwiseConvRelu", "_relu", false},
    {"FusedGelu", "FusedDepthwisePointwiseConvGelu", "_gelu", true},
};

struct Switches {
  bool act = true;
  bool gelu = true;
};

size_t TryPair(ChainScan& s, const Switches& sw) {
  const Node& q = s.First();
  const Node* a = s.Next(1);
  // An activation whose result is a graph output is left as a separate node.
  if (a == nullptr || q.op_type != "FusedDepthwisePointwiseConv" || q.outputs.size() != 1 ||
      !s.Private(q.outputs[0]) || a->inputs.size() != 1 || a->inputs[0] != q.outputs[0] ||
      a->outputs.size() != 1 || s.IsOutput(a->outputs[0])) {
    return 0;
  }
  for (const Row& row : kRows) {
    // No two rows name the same activation, so one that is switched off finds no other row and the
    // pair stays apart.
    if (a->op_type != row.activation || !(row.gelu ? sw.gelu : sw.act)) continue;
    // The copy keeps the convolution's inputs and attributes; the activation survives only in the
    // op type.
    Node node = q;
    node.op_type = row.fused;
    node.name = q.name + row.suffix;  // the suffix alone for a nameless node
    node.outputs = a->outputs;
    s.out.push_back(std::move(node));
    return 2;
  }
  return 0;
}

}  // namespace

// The table names FusedHardSwish and FusedGelu, so the passes that build those, and the
// depthwise-pointwise node itself, must have run before.
void FuseDepthwisePointwiseActivation(Graph& graph) {
  namespace sw = kernels::switches;
  Switches read;
  read.act = !kernels::SwitchPresent(sw::kDisableDepthwisePointwiseActFusion);
  read.gelu = !kernels::SwitchPresent(sw::kDisableDepthwisePointwiseGeluFusion);
  // With both switches off no row could match, so the scan is skipped.
  if (!read.act && !read.gelu) return;
  ChainScan scan(graph);
  scan.Run([&read](ChainScan& s) { return TryPair(s, read); });
}

}  // namespace tavix::detail
