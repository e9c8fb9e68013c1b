// The host's part of the GPU-only operator table: which form of its family a node asks the
// device for. The switches pick a form; the node's geometry says whether that form applies.
#include "recognizer/exec/gpu_only.h"

#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

namespace k = kernels;
namespace sw = kernels::switches;

bool VariantFamily(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Output rows times columns of a convolution of a [N, C, H, W] input by a kh x kw kernel under
// the node's strides and pads; 0 when they cannot be read.
int64_t VariantOutputPositions(const Node& node, const std::vector<int64_t>& input, int64_t kh,
                        int64_t kw) {
  const std::vector<int64_t> s = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> p = node.AttrInts("pads", {0, 0, 0, 0});
  if (input.size() != 4 || s.size() != 2 || p.size() != 4 || s[0] <= 0 || s[1] <= 0) return 0;
  const int64_t oh = (input[2] + p[0] + p[2] - kh) / s[0] + 1;
  const int64_t ow = (input[3] + p[1] + p[3] - kw) / s[1] + 1;
  return oh > 0 && ow > 0 ? oh * ow : 0;
}

uint32_t DepthwisePointwiseVariant(const Node& node, const std::vector<int64_t>& x,
                            const std::vector<int64_t>& dw, const std::vector<int64_t>& pw) {
  static const bool fused = k::SwitchOptIn(sw::kEnableVulkanFusedDwpw, sw::kDisableVulkanFusedDwpw);
  static const bool pointwise_gelu = k::SwitchPresent(sw::kGpuFusePointwiseGelu);
  static const bool rec_gelu = !k::SwitchPresent(sw::kDisableGpuFuseRecGelu);
  if (x.size() != 4 || dw.size() != 4 || pw.size() != 4) return 0;
  const int64_t positions = VariantOutputPositions(node, x, dw[2], dw[3]);
  if (fused && dw[2] == 3 && dw[3] == 3 && node.AttrInts("strides", {1, 1}) == std::vector<int64_t>{1, 1} &&
      node.AttrInts("pads", {0, 0, 0, 0}) == std::vector<int64_t>{1, 1, 1, 1} && positions > 0 &&
      positions <= 1024 && x[1] <= 256 && pw[0] <= 256) {
    return gpu_variant::kFusedDepthwisePointwise;
  }
  if (node.op_type != "FusedDepthwisePointwiseConvGelu") return 0;
  return pointwise_gelu || (rec_gelu && positions > 0 && positions <= 2048)
             ? gpu_variant::kPointwiseGelu
             : 0;
}

}  // namespace

uint32_t GpuOnlyVariants(const Node& node, const std::vector<GpuOperand>& inputs) {
  const auto shape = [&](size_t i) -> const std::vector<int64_t>& {
    static const std::vector<int64_t> none;
    return i < inputs.size() ? inputs[i].shape : none;
  };
  uint32_t v = 0;
  const std::string& op = node.op_type;
  if (VariantFamily(op, "FusedDepthwisePointwiseConv")) v |= DepthwisePointwiseVariant(node, shape(0), shape(1), shape(3));
  if (op == "FusedDepthwiseExpandGeluProjectAdd" || op == "FusedExpandGeluProjectAdd") {
    static const bool fused =
        k::SwitchOptIn(sw::kEnableVulkanExpandProject, sw::kDisableVulkanExpandProject);
    if (fused) v |= gpu_variant::kFusedExpandProject;
  }
  if (op == "FusedNearestResizeAdd" && k::SwitchPresent(sw::kDisableVulkanFpnFusion)) {
    v |= gpu_variant::kSplitResizeAdd;
    if (k::SwitchPresent(sw::kGpuOnlyFpnSplit)) v |= gpu_variant::kOrderedSplitResizeAdd;
  }
  if (VariantFamily(op, "ConvTranspose") || VariantFamily(op, "FusedConvTranspose")) {
    static const bool separate = k::SwitchPresent(sw::kDisableGpuFuseConvTransposeAct);
    if (separate) v |= gpu_variant::kSeparateTransposedActivation;
  }
  // The recogniser's tail nodes, which the device has kernels of their own for.
  const bool tail = (!node.outputs.empty() && (node.outputs[0] == "p2o.pd_op.depthwise_conv2d.12.0" ||
                                               node.outputs[0] == "p2o.pd_op.conv2d.39.0")) ||
                    (!node.inputs.empty() && node.inputs[0] == "Add.143") ||
                    VariantFamily(op, "FusedPointwiseConvAdd");
  if (tail && k::SwitchPresent(sw::kGpuTailGeneric)) v |= gpu_variant::kGenericTail;
  return v;
}

}  // namespace tavix::detail
