// A BatchNormalization that no foldable Conv precedes, fused with the activation after it: its
// normalisation becomes the per-channel affine z = x * factor[c] + shift[c], two new
// initializers, and the fused operator applies the activation to z.
#include <cmath>

#include "recognizer/rewrite/chain_patterns.h"

namespace tavix::detail {
namespace {

// The coefficient test and the two coefficient initializers under the family's prefixes;
// false when the normalisation's inputs are not initializers of one channel count.
bool Coefficients(ChainScan& s, const Node& b, const char* family, std::string* factor_name,
                  std::string* shift_name) {
  // The inputs are data, scale, offset, mean and variance, in that order; the last four must be
  // constants for the coefficients to be computed here.
  if (b.inputs.size() != 5) return false;
  const Tensor* scale = s.Initializer(b.inputs[1]);
  if (scale == nullptr || scale->data.empty()) return false;
  const size_t C = scale->data.size();
  const Tensor *offset = s.Initializer(b.inputs[2]), *mean = s.Initializer(b.inputs[3]),
               *var = s.Initializer(b.inputs[4]);
  // All checks come before the first AddInitializer, so a refusal leaves the graph untouched.
  if (offset == nullptr || mean == nullptr || var == nullptr || offset->data.size() != C ||
      mean->data.size() != C || var->data.size() != C) {
    return false;
  }
  const float eps = FloatAttr(b, "epsilon", 1e-5f);
  std::vector<float> factor(C), shift(C);
  for (size_t c = 0; c < C; ++c) {
    // Expands scale * (x - mean) / sqrt(var + eps) + offset. With scale 2, mean 3, var 4, offset 1
    // and eps neglected, factor is 1 and shift is 1 - 3 = -2; x = 5 then gives 3 either way.
    factor[c] = scale->data[c] / std::sqrt(eps + var->data[c]);
    shift[c] = offset->data[c] - factor[c] * mean->data[c];
  }
  const int64_t dims = static_cast<int64_t>(C);
  *factor_name = s.AddInitializer(std::string("__diruv_bn_factor_") + family + "_",
                                  Tensor({dims}, std::move(factor)));
  *shift_name = s.AddInitializer(std::string("__diruv_bn_offset_") + family + "_",
                                 Tensor({dims}, std::move(shift)));
  return true;
}

// B, then the gate G (Sigmoid or a 1/6 HardSigmoid) and M = B * G.
bool MatchGatedProduct(const ChainScan& s, const char* gate) {
  const Node& b = s.First();
  const Node *g = s.Next(1), *m = s.Next(2);
  // Two uses mean the gate and the product are the only readers of B's output, which disappears in
  // the fusion. Testing `m` first also proves that `g` exists, as it sits one place earlier.
  return m != nullptr && Is(&b, "BatchNormalization", 5) && !s.IsOutput(b.outputs[0]) &&
         s.Uses(b.outputs[0]) == 2 && Is(g, gate, 1) && g->inputs[0] == b.outputs[0] &&
         s.SingleUse(g->outputs[0]) && m->op_type == "Mul" &&
         ReadsPair(*m, b.outputs[0], g->outputs[0]);
}

size_t Emit(ChainScan& s, const char* family, const char* op, std::string name,
            const std::vector<std::string>& outputs, size_t consumed) {
  std::string factor, shift;
  // Unsuitable coefficients turn a matched shape into "no match"; nothing has been appended yet.
  if (!Coefficients(s, s.First(), family, &factor, &shift)) return 0;
  // The copy keeps the attributes of the normalisation, but the five inputs shrink to three
  // because mean, variance and epsilon are already folded into factor and shift.
  Node node = s.First();
  node.op_type = op;
  node.name = std::move(name);
  node.inputs = {s.First().inputs[0], factor, shift};
  node.outputs = outputs;
  s.out.push_back(std::move(node));
  return consumed;
}

}  // namespace

size_t TryBatchNormSwish(ChainScan& s) {
  if (!MatchGatedProduct(s, "Sigmoid")) return 0;
  return Emit(s, "swish", "FusedBatchNormSwish",
              FusedName(s.First(), "_swish", "fused_batchnorm_swish"), s.Next(2)->outputs, 3);
}

size_t TryBatchNormHardSwish(ChainScan& s) {
  // The product must match before the gate is dereferenced. A HardSigmoid without alpha is
  // refused, since its default 0.2 is not 1/6.
  if (!MatchGatedProduct(s, "HardSigmoid") || !IsHardSwishGate(*s.Next(1))) return 0;
  return Emit(s, "hswish", "FusedBatchNormHardSwish",
              FusedName(s.First(), "_hardswish", "fused_batchnorm_hardswish"), s.Next(2)->outputs,
              3);
}

size_t TryBatchNormGelu(ChainScan& s) {
  const Node& b = s.First();
  const Node* g = s.Next(1);
  // The scan reads the list it started from, so the FusedGelu must already exist when the run
  // begins.
  if (g == nullptr || b.op_type != "BatchNormalization" || b.outputs.size() != 1 ||
      !s.Private(b.outputs[0]) || g->op_type != "FusedGelu" || g->inputs.size() != 1 ||
      g->inputs[0] != b.outputs[0]) {
    return 0;
  }
  return Emit(s, "gelu", "FusedBatchNormGelu", "fused_batchnorm_gelu", g->outputs, 2);
}

size_t TryBatchNormSwishAdd(ChainScan& s) {
  const Node& f = s.First();
  const Node* a = s.Next(1);
  // Likewise, the FusedBatchNormSwish must come from an earlier run: a node just appended to `out`
  // is not seen here.
  if (a == nullptr || !Is(&f, "FusedBatchNormSwish", 3) || !s.Private(f.outputs[0]) ||
      !Is(a, "Add", 2) || s.IsOutput(a->outputs[0])) {
    return 0;
  }
  const std::string r = OtherOperand(*a, f.outputs[0]);
  // An empty name means the Add does not read the swish, and a constant addend is left alone.
  if (r.empty() || s.IsInitializer(r)) return 0;
  Node node = f;
  node.op_type = "FusedBatchNormSwishAdd";
  node.name = FusedName(f, "_add", "fused_batchnorm_swish_add");
  // Becomes the fourth input, after data, factor and shift. In a topologically ordered list it is
  // already computed here, because the Add directly follows the swish.
  node.inputs.push_back(r);
  node.outputs = a->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace tavix::detail
