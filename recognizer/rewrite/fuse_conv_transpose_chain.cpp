// Two 2x2 stride-2 transposed convolutions (ReLU, then sigmoid) as one node, the second stage's
// weight and bias packed into one initializer; off unless DIRUV_ENABLE_CONVTRANSPOSE_CHAIN is
// set.
#include "recognizer/rewrite/conv_transpose_head.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

size_t TryChain(ChainScan& s) {
  const Node& b = s.First();
  const Node* c = s.Next(1);
  if (c == nullptr || !IsUpsamplingPair(s, b, *c)) return 0;
  const Tensor &w2 = *s.Initializer(c->inputs[1]), &b2 = *s.Initializer(c->inputs[2]);
  std::vector<float> packed = w2.data;
  packed.insert(packed.end(), b2.data.begin(), b2.data.end());
  const int64_t n = static_cast<int64_t>(packed.size());
  Node node = b;
  node.op_type = "FusedConvTransposeChain";
  node.name = FusedName(b, "_chain", "fused_convtranspose_chain");
  node.inputs = {b.inputs[0], b.inputs[1], b.inputs[2],
                 s.AddInitializer("__diruv_ct_chain_w1b1_", Tensor({n}, std::move(packed)))};
  node.outputs = c->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace

void FuseConvTransposeChain(Graph& graph) {
  if (!kernels::SwitchOptIn(kernels::switches::kEnableConvtransposeChain,
                            kernels::switches::kDisableConvtransposeChain)) {
    return;
  }
  ChainScan scan(graph);
  scan.Run(TryChain);
}

}  // namespace tavix::detail
