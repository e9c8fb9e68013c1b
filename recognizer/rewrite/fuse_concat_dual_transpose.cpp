// The detector head's concat-conv and its two 2x2 transposed convolutions as one node; off
// unless DIRUV_ENABLE_CONCAT_DUAL_TRANSPOSE is set.
#include "recognizer/rewrite/conv_transpose_head.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

size_t TryChain(ChainScan& s) {
  const Node& a = s.First();
  const Node *b = s.Next(1), *c = s.Next(2);
  if (c == nullptr || a.op_type != "FusedConcatConvRelu" || a.outputs.size() != 1 ||
      !s.Private(a.outputs[0]) || b->inputs.empty() || b->inputs[0] != a.outputs[0] ||
      !IsUpsamplingPair(s, *b, *c)) {
    return 0;
  }
  // The copy keeps the concat-conv's attributes. Those of the two transposed stages are dropped,
  // which works because IsUpsamplingPair admits a single geometry.
  Node node = a;
  node.op_type = "FusedConcatConvDualTranspose";
  node.name = FusedName(a, "_dual_transpose", "fused_concat_dual_transpose");
  // Appends weight and bias of the first stage, then of the second; the pair test has made sure
  // that both have three inputs.
  for (const Node* t : {b, c}) {
    node.inputs.push_back(t->inputs[1]);
    node.inputs.push_back(t->inputs[2]);
  }
  node.outputs = c->outputs;
  s.out.push_back(std::move(node));
  return 3;
}

}  // namespace

// Matches only already fused op types, so it has to run after the passes that create them.
void FuseConcatDualTranspose(Graph& graph) {
  if (!kernels::SwitchOptIn(kernels::switches::kEnableConcatDualTranspose,
                            kernels::switches::kDisableConcatDualTranspose)) {
    return;
  }
  ChainScan scan(graph);
  scan.Run(TryChain);
}

}  // namespace tavix::detail
