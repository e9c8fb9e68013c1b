// Short element-wise chains: a Resize added to a computed value, two Transposes that cancel,
// the Erf-based GELU, x * HardSigmoid(x) and a multiplication and addition by constants.
#include "recognizer/rewrite/chain_patterns.h"
#include "recognizer/rewrite/pass_util.h"

namespace tavix::detail {
namespace {

// False also when FindScalarInitializer finds no value, so callers need no separate test that the
// operand is a constant.
bool ScalarNear(const ChainScan& s, const std::string& name, float want) {
  float v = 0;
  return FindScalarInitializer(s.graph, name, &v) && Near(v, want);
}

// Starts from an empty node, so no attribute of the matched nodes carries over; a pattern that
// must keep them copies the node instead, as TryNearestResizeAdd does.
Node Fresh(const char* op, const char* name, std::vector<std::string> inputs,
           const std::vector<std::string>& outputs) {
  Node node;
  node.op_type = op;
  node.name = name;
  node.inputs = std::move(inputs);
  node.outputs = outputs;
  return node;
}

}  // namespace

// Returns how many scanned nodes the replacement in s.out stands for, or 0 for no match; the other
// patterns here do the same.
size_t TryNearestResizeAdd(ChainScan& s) {
  const Node& z = s.First();
  const Node* a = s.Next(1);
  if (a == nullptr || z.op_type != "Resize" || z.outputs.size() != 1 || !s.Private(z.outputs[0]) ||
      !Is(a, "Add", 2) || s.IsOutput(a->outputs[0])) {
    return 0;
  }
  const std::string r = OtherOperand(*a, z.outputs[0]);
  if (r.empty() || s.IsInitializer(r)) return 0;
  Node node = z;
  node.op_type = "FusedNearestResizeAdd";
  node.name = FusedName(z, "_add", "fused_nearest_resize_add");
  // The addend goes behind the Resize's own inputs, so its index depends on how many of those
  // there are: after three it is input 3.
  node.inputs.push_back(r);
  node.outputs = a->outputs;
  s.out.push_back(std::move(node));
  return 2;
}

size_t TryInverseTransposes(ChainScan& s) {
  const Node& t1 = s.First();
  const Node* t2 = s.Next(1);
  if (t2 == nullptr || t1.op_type != "Transpose" || t1.outputs.size() != 1 ||
      !s.SingleUse(t1.outputs[0]) || t2->op_type != "Transpose" || t2->inputs.size() != 1 ||
      t2->inputs[0] != t1.outputs[0]) {
    return 0;
  }
  const std::vector<int64_t> p1 = t1.AttrInts("perm", {}), p2 = t2->AttrInts("perm", {});
  // A Transpose without perm is not matched, although ONNX gives it a default. Perms {0, 2, 3, 1}
  // and {0, 3, 1, 2}, for example, undo each other.
  if (p1.empty() || !PermsCancel(p1, p2)) return 0;
  s.out.push_back(Fresh("Identity", "fused_transpose_inverse", t1.inputs, t2->outputs));
  return 2;
}

size_t TryErfGelu(ChainScan& s) {
  const Node& v = s.First();
  const Node *f = s.Next(1), *a = s.Next(2), *m1 = s.Next(3), *m2 = s.Next(4);
  // A non-null Next(4) stands for the nearer nodes too, which is why f, a and m1 are read below
  // without a null test.
  if (m2 == nullptr || !Is(&v, "Div", 2) || !s.SingleUse(v.outputs[0])) return 0;
  const std::string &x = v.inputs[0], &divisor = v.inputs[1];
  if (f->op_type != "Erf" || f->inputs.size() != 1 || f->inputs[0] != v.outputs[0] ||
      f->outputs.size() != 1 || !s.SingleUse(f->outputs[0]) || a->op_type != "Add" ||
      a->inputs.size() != 2 || a->outputs.size() != 1 || OtherOperand(*a, f->outputs[0]).empty() ||
      !s.SingleUse(a->outputs[0]) || m1->op_type != "Mul" || m1->outputs.size() != 1 ||
      !ReadsPair(*m1, x, a->outputs[0]) || !s.SingleUse(m1->outputs[0]) || m2->op_type != "Mul" ||
      m2->inputs.size() != 2 || m2->outputs.size() != 1 ||
      OtherOperand(*m2, m1->outputs[0]).empty() || s.IsOutput(m2->outputs[0])) {
    return 0;
  }
  // Together this is 0.5 * x * (1 + erf(x / sqrt(2))). For x = 1 the Erf gives about 0.6827 and
  // the chain 0.5 * 1.6827 = 0.8413. A graph that multiplies by 0.5 before x does not match.
  if (!ScalarNear(s, divisor, 1.4142135f) ||
      !ScalarNear(s, OtherOperand(*a, f->outputs[0]), 1.0f) ||
      !ScalarNear(s, OtherOperand(*m2, m1->outputs[0]), 0.5f)) {
    return 0;
  }
  s.out.push_back(Fresh("FusedGelu", "fused_gelu", {x}, m2->outputs));
  return 5;
}

size_t TryHardSwish(ChainScan& s) {
  const Node& h = s.First();
  const Node* m = s.Next(1);
  // The Mul must read both the gate and the gate's own input. IsHardSwishGate has to accept the
  // HardSigmoid because its attributes are dropped with it.
  if (m == nullptr || h.op_type != "HardSigmoid" || h.outputs.size() != 1 || h.inputs.empty() ||
      !s.SingleUse(h.outputs[0]) || m->op_type != "Mul" ||
      !ReadsPair(*m, h.outputs[0], h.inputs[0]) || !IsHardSwishGate(h)) {
    return 0;
  }
  s.out.push_back(Fresh("FusedHardSwish", "fused_hardswish", {h.inputs[0]}, m->outputs));
  return 2;
}

size_t TryScaleShift(ChainScan& s) {
  const Node& u = s.First();
  const Node* a = s.Next(1);
  if (a == nullptr || !Is(&u, "Mul", 2) || !s.SingleUse(u.outputs[0]) || a->op_type != "Add" ||
      a->inputs.size() != 2) {
    return 0;
  }
  const std::string t = OtherOperand(*a, u.outputs[0]);
  if (t.empty()) return 0;
  float scale = 0, shift = 0;
  std::string x;
  // Either factor may be the constant. The first is tried first, so with two constants the second
  // becomes x.
  if (FindScalarInitializer(s.graph, u.inputs[0], &scale)) {
    x = u.inputs[1];
  } else if (FindScalarInitializer(s.graph, u.inputs[1], &scale)) {
    x = u.inputs[0];
  } else {
    return 0;
  }
  if (x.empty() || !FindScalarInitializer(s.graph, t, &shift)) return 0;
  Node node = Fresh("FusedScaleShift", "fused_scale_shift", {x}, a->outputs);
  // The constants move into attributes: a Mul by 2 and an Add of 3 give scale 2 and shift 3, so x
  // = 5 yields 13.
  node.attributes["scale"] = FloatAttribute(scale);
  node.attributes["shift"] = FloatAttribute(shift);
  s.out.push_back(std::move(node));
  return 2;
}

}  // namespace tavix::detail
