/*
 * Computes transposed convolutions in three forms: the general operator with an optional
 * activation, a 2x2 upsampling followed by adding a residual, and two 2x2 upsamplings in a row.
 * They reject bad shapes before computing and take their output buffer from ActivationPool. The
 * first two offer 2x2 work to the device and fall back to the CPU kernel when it declines, while
 * the chain goes straight to its kernel. Other geometries run through a plain scatter loop in the
 * general operator.
 */
#include "recognizer/ops/conv_transpose.h"

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/elementwise/elementwise.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/runtime/activation_pool.h"

namespace tavix::detail {
// Activation 1 is ReLU and 2 is sigmoid; the scatter path leaves its result unchanged for other
// values. Bias comes before activation.
Tensor ConvTransposeOp(const Node& node, const std::vector<const Tensor*>& inputs, Backend backend,
                       bool constant_weights, int activation) {
  const Tensor* X = InputAt(inputs, 0);
  const Tensor* Wt = InputAt(inputs, 1);
  if (X == nullptr || Wt == nullptr || X->shape.size() != 4 || Wt->shape.size() != 4) {
    ThrowOnnxError("ConvTranspose needs NCHW");
  }
  if (!Consistent(*X) || !Consistent(*Wt)) ThrowOnnxError("invalid tensor shape");
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  const std::vector<int64_t> dilations = node.AttrInts("dilations", {1, 1});
  const std::vector<int64_t> output_padding = node.AttrInts("output_padding", {0, 0});
  const int64_t group = node.AttrInt("group", 1);
  const int64_t N = X->shape[0], C = X->shape[1], H = X->shape[2], W = X->shape[3];
  // The test for group < 1 has to precede the remainder, which would otherwise divide by zero.
  if (Wt->shape[0] != C || group < 1 || C % group != 0) {
    ThrowOnnxError("invalid ConvTranspose channels");
  }
  // The weight is [C, Mg, kh, kw], its second axis counting outputs per group. With C = 8, group =
  // 2 and Mg = 3, Cg is 4 and M is 6; input channel 5 is in group 1 and feeds output channels 3 to
  // 5.
  const int64_t Cg = C / group, Mg = Wt->shape[1], M = Mg * group;
  const int64_t kh = Wt->shape[2], kw = Wt->shape[3];
  const int64_t sh = Pick(strides, 0, 1), sw = Pick(strides, 1, 1);
  const int64_t dh = Pick(dilations, 0, 1), dw = Pick(dilations, 1, 1);
  const int64_t top = Pick(pads, 0, 0), left = Pick(pads, 1, 0);
  const int64_t bottom = Pick(pads, 2, 0), right = Pick(pads, 3, 0);
  const int64_t oph = Pick(output_padding, 0, 0), opw = Pick(output_padding, 1, 0);
  if (sh < 1 || sw < 1 || dh < 1 || dw < 1 || kh < 1 || kw < 1) {
    ThrowOnnxError("invalid ConvTranspose parameters");
  }
  // Inverts the convolution size formula, with pads cropping the output. For H = 5, kernel 3,
  // stride 2, pads 1 and 1 and output padding 1: 1 + 2 + 8 - 1 - 1 + 1 = 10. Without output
  // padding it is 9; a convolution maps both sizes back to 5, which is why the extra term exists.
  const int64_t OH = oph + (kh - 1) * dh + (H - 1) * sh - top - bottom + 1;
  const int64_t OW = opw + (kw - 1) * dw + (W - 1) * sw - left - right + 1;
  if (OH < 1 || OW < 1) ThrowOnnxError("invalid ConvTranspose parameters");
  const Tensor* bias = inputs.size() >= 3 ? inputs[2] : nullptr;
  if (bias != nullptr && static_cast<int64_t>(bias->data.size()) != M) {
    ThrowOnnxError("ConvTranspose bias shape");
  }
  const std::vector<int64_t> out_shape = {N, M, OH, OW};
  const uint64_t count = ShapeElementCount(out_shape);
  // With stride equal to kernel size, each input value fills its own 2x2 block and no blocks
  // overlap. The two size comparisons at the end already follow from the other conditions.
  const bool two_by_two = group == 1 && kh == 2 && kw == 2 && sh == 2 && sw == 2 && top == 0 &&
                          left == 0 && bottom == 0 && right == 0 && dh == 1 && dw == 1 &&
                          oph == 0 && opw == 0 && OH == 2 * H && OW == 2 * W;
  if (two_by_two) {
    // The kernel takes int sizes, so each dimension goes through this check before the casts
    // below; the returned value is not needed.
    for (int64_t d : {N, C, M, H, W}) DimAsInt(d, "invalid ConvTranspose parameters");
    // The buffer is not cleared here, unlike on the scatter path, so the device or the kernel has
    // to write every element.
    Tensor out(out_shape, ActivationPool::Acquire(count));
    if (TryOffloadConvTranspose2x2(backend, out, *X, *Wt, bias, constant_weights)) {
      // The device computes no activation; the fused one follows here.
      float* y = out.data.data();
      if (activation == 1) kernels::Relu(y, y, count);
      if (activation == 2) kernels::Sigmoid(y, y, count);
      return out;
    }
    // Reached when the device declined. The kernel receives the activation itself, so applying one
    // afterwards would do it twice.
    kernels::ConvTranspose2x2Batch(out.data.data(), X->data.data(), Wt->data.data(),
                                   bias != nullptr ? bias->data.data() : nullptr,
                                   static_cast<int>(N), static_cast<int>(C), static_cast<int>(M),
                                   static_cast<int>(H), static_cast<int>(W), activation);
    return out;
  }
  std::vector<float> zeros = ActivationPool::Acquire(count);
  // The loops below accumulate with +=, so the pooled buffer must start at zero.
  std::fill(zeros.begin(), zeros.end(), 0.0f);
  Tensor out(out_shape, std::move(zeros));
  const float* x = X->data.data();
  const float* w = Wt->data.data();
  float* y = out.data.data();
  for (int64_t n = 0; n < N; ++n) {
    for (int64_t ic = 0; ic < C; ++ic) {
      const int64_t g = ic / Cg;
      for (int64_t iy = 0; iy < H; ++iy) {
        for (int64_t ix = 0; ix < W; ++ix) {
          // Each input value adds a scaled copy of its kernel to the output. Copies overlap where
          // the stride is smaller than the kernel's extent, so results build up over several
          // inputs.
          const float v = x[((n * C + ic) * H + iy) * W + ix];
          for (int64_t m = 0; m < Mg; ++m) {
            for (int64_t ky = 0; ky < kh; ++ky) {
              const int64_t oy = iy * sh + ky * dh - top;
              // Cropped by the pads: with top = 1, iy = 0 and ky = 0 the target row is -1 and is
              // dropped.
              if (oy < 0 || oy >= OH) continue;
              for (int64_t kx = 0; kx < kw; ++kx) {
                const int64_t ox = ix * sw + kx * dw - left;
                if (ox < 0 || ox >= OW) continue;
                y[((n * M + g * Mg + m) * OH + oy) * OW + ox] +=
                    v * w[((ic * Mg + m) * kh + ky) * kw + kx];
              }
            }
          }
        }
      }
    }
  }
  // Added once per output value after all contributions are in; inside the scatter loop it would
  // be counted once per overlapping kernel copy.
  if (bias != nullptr) {
    const int64_t plane = OH * OW;
    for (int64_t n = 0; n < N; ++n) {
      for (int64_t m = 0; m < M; ++m) {
        float* p = y + (n * M + m) * plane;
        for (int64_t i = 0; i < plane; ++i) p[i] += bias->data[m];
      }
    }
  }
  if (activation == 1) kernels::Relu(y, y, count);
  if (activation == 2) kernels::Sigmoid(y, y, count);
  return out;
}

// Inputs are X, weights, bias, residual. The bias may be null, but its slot must be present
// because exactly four entries are required.
Tensor FusedConvTranspose2x2AddOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                  Backend backend, bool constant_weights) {
  if (inputs.size() != 4 || inputs[0] == nullptr || inputs[1] == nullptr || inputs[3] == nullptr) {
    ThrowOnnxError("FusedConvTranspose2x2Add inputs");
  }
  const Tensor& X = *inputs[0];
  const Tensor& Wt = *inputs[1];
  const Tensor* B = inputs[2];
  const Tensor& R = *inputs[3];
  // Strides fall back to 1, so a node must state {2, 2} explicitly, while the other attributes may
  // be absent.
  if (X.shape.size() != 4 || Wt.shape.size() != 4 || Wt.shape[2] != 2 || Wt.shape[3] != 2 ||
      node.AttrInt("group", 1) != 1 ||
      node.AttrInts("strides", {1, 1}) != std::vector<int64_t>{2, 2} ||
      node.AttrInts("pads", {0, 0, 0, 0}) != std::vector<int64_t>{0, 0, 0, 0} ||
      node.AttrInts("dilations", {1, 1}) != std::vector<int64_t>{1, 1} ||
      node.AttrInts("output_padding", {0, 0}) != std::vector<int64_t>{0, 0}) {
    ThrowOnnxError("invalid FusedConvTranspose2x2Add geometry");
  }
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3], O = Wt.shape[1];
  if (N < 1 || C < 1 || H < 1 || W < 1 || O < 1 || Wt.shape[0] != C || !Consistent(X) ||
      !Consistent(Wt) || (B != nullptr && static_cast<int64_t>(B->data.size()) != O)) {
    ThrowOnnxError("invalid FusedConvTranspose2x2Add shape");
  }
  for (int64_t d : {N, C, H, W, O}) DimAsInt(d, "invalid FusedConvTranspose2x2Add shape");
  const std::vector<int64_t> out_shape = {N, O, 2 * H, 2 * W};
  const uint64_t count = ShapeElementCount(out_shape);
  Tensor out(out_shape, ActivationPool::Acquire(count));
  // A residual of rank 4 must match the output shape exactly; other ranks need only the right
  // number of values. For an output of [1, 8, 8, 8], a flat [512] passes and [1, 4, 8, 16] is
  // rejected although it also holds 512.
  if (R.data.size() != count || (R.shape.size() == 4 && R.shape != out_shape)) {
    ThrowOnnxError("FusedConvTranspose2x2Add residual shape");
  }
  // The device call receives the residual too, so on success the sum is already in the output.
  if (TryOffloadConvTranspose2x2Add(backend, out, X, Wt, B, R, constant_weights)) {
    return out;
  }
  kernels::ConvTranspose2x2Batch(out.data.data(), X.data.data(), Wt.data.data(),
                                 B != nullptr ? B->data.data() : nullptr, static_cast<int>(N),
                                 static_cast<int>(C), static_cast<int>(O), static_cast<int>(H),
                                 static_cast<int>(W), 0);
  kernels::BinaryInplace(out.data.data(), R.data.data(), count, kernels::BinaryOp::kAdd);
  return out;
}

Tensor FusedConvTransposeChainOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  (void)node;
  if (inputs.size() < 4 || inputs[0] == nullptr || inputs[1] == nullptr || inputs[2] == nullptr ||
      inputs[3] == nullptr) {
    ThrowOnnxError("FusedConvTransposeChain inputs");
  }
  const Tensor& X = *inputs[0];
  const Tensor& W1 = *inputs[1];
  const Tensor& B1 = *inputs[2];
  const Tensor& P = *inputs[3];
  if (X.shape.size() != 4 || W1.shape.size() != 4 || W1.shape[2] != 2 || W1.shape[3] != 2) {
    ThrowOnnxError("FusedConvTransposeChain geometry");
  }
  const int64_t C1 = W1.shape[1];
  if (C1 < 1 || static_cast<int64_t>(B1.data.size()) != C1 || W1.shape[0] != X.shape[1] ||
      !Consistent(W1) || !Consistent(X)) {
    ThrowOnnxError("FusedConvTransposeChain weights");
  }
  // Per final channel the packed input holds 4 * C1 weights and one bias. With C1 = 3 that is 13
  // values, so 26 values mean C2 = 2: 24 weights, then 2 biases from offset 24.
  const uint64_t per = 4 * static_cast<uint64_t>(C1) + 1;
  const uint64_t n_values = P.data.size();
  // The remainder alone would let an empty tensor through, since 0 % per is 0.
  if (n_values < per || n_values % per != 0) {
    ThrowOnnxError("FusedConvTransposeChain packed weights");
  }
  const int64_t C2 = static_cast<int64_t>(n_values / per);
  const int64_t N = X.shape[0], C = X.shape[1], H = X.shape[2], W = X.shape[3];
  for (int64_t d : {N, C, H, W, C1, C2}) DimAsInt(d, "FusedConvTransposeChain geometry");
  const std::vector<int64_t> out_shape = {N, C2, 4 * H, 4 * W};
  Tensor out(out_shape, ActivationPool::Acquire(ShapeElementCount(out_shape)));
  const float* w2 = P.data.data();
  const float* b2 = w2 + static_cast<size_t>(C1) * C2 * 4;
  const size_t in_image = static_cast<size_t>(C) * H * W;
  // Two doublings make each side four times as long, hence 16 output values per input position and
  // channel.
  const size_t out_image = static_cast<size_t>(C2) * 16 * H * W;
  // The kernel takes no batch size, so the images are run one by one at their offsets.
  for (int64_t n = 0; n < N; ++n) {
    kernels::ConvTranspose2x2Chain(out.data.data() + n * out_image, X.data.data() + n * in_image,
                                   W1.data.data(), B1.data.data(), nullptr, nullptr, w2, b2,
                                   static_cast<int>(C), static_cast<int>(C1), static_cast<int>(C2),
                                   static_cast<int>(H), static_cast<int>(W));
  }
  return out;
}

}  // namespace tavix::detail
