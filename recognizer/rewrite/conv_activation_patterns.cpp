// A Conv or ConvTranspose with the activation right after it. The fused node is a copy of the
// convolution (its inputs and geometry unchanged) with the activation's op type and outputs.
#include "recognizer/rewrite/chain_patterns.h"

namespace tavix::detail {
namespace {

size_t Emit(ChainScan& s, const char* op, const char* suffix, const char* fallback,
            const std::vector<std::string>& outputs, size_t consumed) {
  Node node = s.First();
  node.op_type = op;
  node.name = FusedName(s.First(), suffix, fallback);
  node.outputs = outputs;
  s.out.push_back(std::move(node));
  return consumed;
}

// The convolution at the scan's position and a one-input node right after it reading its
// output; `private_output` asks for a private value, else a single use.
const Node* Follower(const ChainScan& s, const char* conv, bool private_output) {
  const Node& c = s.First();
  const Node* next = s.Next(1);
  if (next == nullptr || c.op_type != conv || c.outputs.size() != 1 ||
      !(private_output ? s.Private(c.outputs[0]) : s.SingleUse(c.outputs[0])) ||
      next->inputs.size() != 1 || next->inputs[0] != c.outputs[0]) {
    return nullptr;
  }
  return next;
}

// Conv, gate G, Mul of the Conv's output and G's output.
const Node* GatedProduct(const ChainScan& s, const char* gate) {
  const Node& c = s.First();
  const Node *g = s.Next(1), *m = s.Next(2);
  if (m == nullptr || c.op_type != "Conv" || c.outputs.size() != 1 || s.IsOutput(c.outputs[0]) ||
      s.Uses(c.outputs[0]) != 2 || !Is(g, gate, 1) || g->inputs[0] != c.outputs[0] ||
      !s.SingleUse(g->outputs[0]) || m->op_type != "Mul" ||
      !ReadsPair(*m, c.outputs[0], g->outputs[0])) {
    return nullptr;
  }
  return m;
}

}  // namespace

size_t TryConvGelu(ChainScan& s) {
  const Node* g = Follower(s, "Conv", true);
  if (g == nullptr || g->op_type != "FusedGelu") return 0;
  return Emit(s, "FusedConvGelu", "_gelu", "fused_conv_gelu", g->outputs, 2);
}

size_t TryConvRelu(ChainScan& s) {
  const Node* r = Follower(s, "Conv", true);
  if (r == nullptr || r->op_type != "Relu") return 0;
  return Emit(s, "FusedConvRelu", "_relu", "fused_conv_relu", r->outputs, 2);
}

size_t TryConvTransposeActivation(ChainScan& s) {
  const Node* a = Follower(s, "ConvTranspose", true);
  if (a == nullptr) return 0;
  if (a->op_type == "Relu") {
    return Emit(s, "FusedConvTransposeRelu", "_act", "fused_convtranspose_act", a->outputs, 2);
  }
  if (a->op_type == "Sigmoid") {
    return Emit(s, "FusedConvTransposeSigmoid", "_act", "fused_convtranspose_act", a->outputs, 2);
  }
  return 0;
}

size_t TryConvGate(ChainScan& s) {
  const Node* g = Follower(s, "Conv", false);
  if (g == nullptr) return 0;
  if (g->op_type == "Sigmoid") {
    return Emit(s, "FusedConvSigmoid", "_gate", "fused_conv_gate", g->outputs, 2);
  }
  if (g->op_type != "HardSigmoid") return 0;
  const size_t n = Emit(s, "FusedConvHardSigmoid", "_gate", "fused_conv_gate", g->outputs, 2);
  Node& node = s.out.back();
  node.attributes["__diruv_fused_alpha"] = FloatAttribute(FloatAttr(*g, "alpha", 0.2f));
  node.attributes["__diruv_fused_beta"] = FloatAttribute(FloatAttr(*g, "beta", 0.5f));
  return n;
}

size_t TryConvHardSwish(ChainScan& s) {
  const Node* m = GatedProduct(s, "HardSigmoid");
  if (m == nullptr || !IsHardSwishGate(*s.Next(1))) return 0;
  return Emit(s, "FusedConvHardSwish", "_hardswish", "fused_conv_hardswish", m->outputs, 3);
}

size_t TryConvSwish(ChainScan& s) {
  const Node* m = GatedProduct(s, "Sigmoid");
  if (m == nullptr) return 0;
  return Emit(s, "FusedConvSwish", "_swish", "fused_conv_swish", m->outputs, 3);
}

}  // namespace tavix::detail
