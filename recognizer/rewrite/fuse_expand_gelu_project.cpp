// A 1x1 expansion with GELU and the 1x1 projection that adds the block's input back, as one
// expand-GELU-project node.
#include "recognizer/rewrite/chain_scan.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {

// Either out pointer may be null, and both are written only on success. With group 1 the second
// weight extent is the full input channel count.
bool IsPlainPointwiseConv(const Graph& graph, const Node& node, int64_t* out, int64_t* in) {
  if (node.inputs.size() < 2) return false;
  const auto w = graph.initializers.find(node.inputs[1]);
  if (w == graph.initializers.end() || w->second.shape.size() != 4 || w->second.shape[2] != 1 ||
      w->second.shape[3] != 1) {
    return false;
  }
  if (node.AttrInt("group", 1) != 1 || node.AttrString("auto_pad", "NOTSET") != "NOTSET" ||
      !UnitStridesNoPadsNoDilation(node)) {
    return false;
  }
  if (out != nullptr) *out = w->second.shape[0];
  if (in != nullptr) *in = w->second.shape[1];
  return true;
}

namespace {

size_t TryBlock(ChainScan& s) {
  const Node& e = s.First();
  const Node* p = s.Next(1);
  // The projection's input 3 is the value it adds; it must be the very value the expansion reads,
  // or the addition would not be a residual around the block.
  if (e.op_type != "FusedConvGelu" || e.inputs.size() < 2 || e.outputs.size() != 1 ||
      !s.Private(e.outputs[0]) || !Is(p, "FusedPointwiseConvAdd", 4) ||
      p->inputs[0] != e.outputs[0] || p->inputs[3] != e.inputs[0]) {
    return 0;
  }
  int64_t hidden = 0, channels = 0, projected = 0, projected_from = 0;
  // The widths must go out and come back: 64 to 256 and 256 to 64 gives hidden = projected_from =
  // 256 and channels = projected = 64.
  if (!IsPlainPointwiseConv(s.graph, e, &hidden, &channels) ||
      !IsPlainPointwiseConv(s.graph, *p, &projected, &projected_from) || hidden != projected_from ||
      channels != projected || hidden <= 0 || channels <= 0) {
    return 0;
  }
  Node node = e;
  node.op_type = "FusedExpandGeluProjectAdd";
  node.name = FusedName(e, "_project_add", "fused_expand_gelu_project");
  // A missing expansion bias still takes up its slot, so the projection's weight and bias stay at
  // inputs 3 and 4. The residual is not listed again, being input 0.
  node.inputs = {e.inputs[0], e.inputs[1], e.inputs.size() > 2 ? e.inputs[2] : "", p->inputs[1],
                 p->inputs[2]};
  node.outputs = p->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace

// FuseDepthwiseExpandGelu looks for the node made here, so this pass has to come first.
void FuseExpandGeluProject(Graph& graph) {
  if (!kernels::SwitchOptOut(kernels::switches::kDisableExpandGeluProject)) return;
  ChainScan scan(graph);
  scan.Run(TryBlock);
}

}  // namespace tavix::detail
