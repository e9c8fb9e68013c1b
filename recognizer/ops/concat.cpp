/*
 * Joins tensors along an axis and runs convolutions whose input is a channel concatenation.
 * ConcatOp copies into a new tensor, while ConcatInPlace widens the first input's own buffer and
 * returns false where ConcatOp has to take over. The convolutions share ConcatConv, which
 * validates the inputs, offers the work to the offload and otherwise runs on the CPU from a list
 * of source pointers, without building the joined tensor. The dual-transpose operator feeds that
 * convolution's result through two upsampling steps.
 */
#include "recognizer/ops/concat.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/ops/offload.h"
#include "recognizer/ops/op_util.h"
#include "recognizer/ops/shape_rules.h"
#include "recognizer/ops/small_conv_gemm.h"
#include "recognizer/runtime/activation_pool.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

// Multiplies the dimensions in [from, to). An empty range gives 1, which is what an axis at either
// end of the shape needs for its outer or inner count.
uint64_t Product(const std::vector<int64_t>& dims, size_t from, size_t to) {
  std::vector<int64_t> part(dims.begin() + from, dims.begin() + to);
  return ShapeElementCount(part);
}

}  // namespace

// Treats each input as `outer` rows of contiguous blocks and interleaves the blocks. For {2, 3, 2}
// and {2, 3, 5} on axis 2, outer is 6 and inner is 1, so each pass copies 2 and then 5 floats,
// filling 42 in total.
Tensor ConcatOp(const Node& node, const std::vector<const Tensor*>& inputs) {
  if (inputs.empty() || inputs[0] == nullptr) ThrowOnnxError("Concat without inputs");
  const Tensor& first = *inputs[0];
  const int rank = static_cast<int>(first.shape.size());
  const int axis = NormalizeAxis(static_cast<int>(node.AttrInt("axis", 0)), rank);
  std::vector<int64_t> shape = first.shape;
  // Starts at zero because the loop below visits input 0 as well and adds its extent there.
  shape[axis] = 0;
  for (const Tensor* t : inputs) {
    if (t == nullptr) ThrowOnnxError("Concat corrupt input: null");
    if (t->shape.size() != static_cast<size_t>(rank) || !Consistent(*t)) {
      ThrowOnnxError(fmt::format("Concat corrupt input: shape={} data={} expected={}",
                                 DimsText(t->shape), t->data.size(), ShapeElementCount(t->shape)));
    }
    for (int d = 0; d < rank; ++d) {
      if (d != axis && t->shape[d] != first.shape[d]) {
        ThrowOnnxError(fmt::format("Concat dimension mismatch at axis {}: {} vs {}", axis,
                                   DimsText(first.shape), DimsText(t->shape)));
      }
    }
    shape[axis] += t->shape[axis];
  }
  const uint64_t count = ShapeElementCount(shape);
  const uint64_t outer = Product(shape, 0, axis);
  const uint64_t inner = Product(shape, axis + 1, rank);
  // The copies below write all `count` elements, so nothing depends on what the acquired buffer
  // holds.
  Tensor out(shape, ActivationPool::Acquire(count));
  float* dst = out.data.data();
  for (uint64_t o = 0; o < outer; ++o) {
    for (const Tensor* t : inputs) {
      const uint64_t block = inner * static_cast<uint64_t>(t->shape[axis]);
      // An input with no elements may have a null data pointer, which memcpy does not accept even
      // for zero bytes.
      if (block == 0) continue;
      std::memcpy(dst, t->data.data() + o * block, block * sizeof(float));
      dst += block;
    }
  }
  return out;
}

// Every refusal comes before the resize, which is why false can promise unchanged inputs. An axis
// out of range still throws from NormalizeAxis instead of returning false.
bool ConcatInPlace(const Node& node, const std::vector<const Tensor*>& inputs, Tensor& first) {
  if (inputs.empty() || inputs[0] != &first || first.shape.empty()) return false;
  const int rank = static_cast<int>(first.shape.size());
  const int axis = NormalizeAxis(static_cast<int>(node.AttrInt("axis", 0)), rank);
  if (!Consistent(first)) return false;
  uint64_t total = first.data.size();
  int64_t axis_sum = first.shape[axis];
  for (size_t i = 1; i < inputs.size(); ++i) {
    const Tensor* t = inputs[i];
    // A later input that is `first` itself cannot be used: its blocks would be shifted and its
    // buffer resized before they were copied.
    if (t == nullptr || t == &first || t->shape.size() != first.shape.size() || !Consistent(*t)) {
      return false;
    }
    for (int d = 0; d < rank; ++d) {
      if (d != axis && t->shape[d] != first.shape[d]) return false;
    }
    // Tests the sums before they are formed, since signed overflow of axis_sum would be undefined
    // and a wrapped total would size the buffer too small.
    if (t->shape[axis] < 0 || axis_sum > std::numeric_limits<int64_t>::max() - t->shape[axis] ||
        total > std::numeric_limits<uint64_t>::max() - t->data.size()) {
      return false;
    }
    axis_sum += t->shape[axis];
    total += t->data.size();
  }
  std::vector<int64_t> joined = first.shape;
  joined[axis] = axis_sum;
  if (ShapeElementCount(joined) != total) return false;
  const uint64_t outer = Product(first.shape, 0, axis);
  const uint64_t inner = Product(first.shape, axis + 1, rank);
  const uint64_t first_block = inner * static_cast<uint64_t>(first.shape[axis]);
  // With no outer rows or an empty first block there is nothing to shift, so such inputs are left
  // to ConcatOp.
  if (outer == 0 || first_block == 0 || outer * first_block != first.data.size()) return false;
  const uint64_t joined_block = inner * static_cast<uint64_t>(axis_sum);
  // The resize must keep the old values, which the shift below reads. The data pointer is taken
  // afterwards because growing can move the buffer.
  ResizeUninitialized(first.data, total);
  float* data = first.data.data();
  // Spreads the rows from last to first so that no row is overwritten before it moves. With
  // first_block 2 and joined_block 3, row 1 goes from offset 2 to 3; moving it first would destroy
  // offset 4, where row 2 still starts. A row can overlap its own target, hence memmove.
  for (uint64_t o = outer; o-- > 0;) {
    std::memmove(data + o * joined_block, data + o * first_block, first_block * sizeof(float));
  }
  // Fills the gap that the shift left after each first block with the matching blocks of the other
  // inputs, in input order.
  for (uint64_t o = 0; o < outer; ++o) {
    float* dst = data + o * joined_block + first_block;
    for (size_t i = 1; i < inputs.size(); ++i) {
      const uint64_t block = inner * static_cast<uint64_t>(inputs[i]->shape[axis]);
      if (block == 0) continue;
      std::memcpy(dst, inputs[i]->data.data() + o * block, block * sizeof(float));
      dst += block;
    }
  }
  first.shape = joined;
  return true;
}

namespace {

// The concatenating convolutions differ only in their messages' op type, their shape-dump tag
// and whether source 0 is max-pooled (2x2, stride 1, same size) before it is read.
struct ConcatConvKind {
  const char* op;
  const char* dump_tag;
  bool pool_first;
};

// Expects at least two sources, then the weights, then an optional bias. Sources may differ in
// channel count but must agree on batch, height and width. The same checks serve the offload and
// both CPU routes, so a route can rely on them without testing again.
Tensor ConcatConv(const ConcatConvKind& kind, const Node& node,
                  const std::vector<const Tensor*>& inputs, bool relu, Backend backend,
                  bool constant_weights) {
  const std::string op = kind.op;
  const size_t count = inputs.size();
  if (count < 3) ThrowOnnxError(op + " inputs");
  const Tensor* bias = nullptr;
  const Tensor* Wt = nullptr;
  size_t k = 0;
  // The bias is recognized by its rank: a last input of rank 1 is the bias and the one before it
  // the weights; otherwise the last input is taken as the weights. A null last input therefore
  // ends in the weights error below.
  if (inputs[count - 1] != nullptr && inputs[count - 2] != nullptr &&
      inputs[count - 1]->shape.size() == 1) {
    bias = inputs[count - 1];
    Wt = inputs[count - 2];
    k = count - 2;
  } else {
    Wt = inputs[count - 1];
    k = count - 1;
  }
  if (Wt == nullptr || Wt->shape.size() != 4 || k < 2 || !Consistent(*Wt)) {
    ThrowOnnxError(op + " weights");
  }
  const Tensor* X1 = inputs[0];
  if (X1 == nullptr || X1->shape.size() != 4) ThrowOnnxError(op + " source");
  const int64_t N = X1->shape[0], H = X1->shape[2], W = X1->shape[3];
  const int64_t M = Wt->shape[0], kh = Wt->shape[2], kw = Wt->shape[3];
  const std::vector<int64_t> strides = node.AttrInts("strides", {1, 1});
  const std::vector<int64_t> pads = node.AttrInts("pads", {0, 0, 0, 0});
  // Short attribute lists fill from earlier entries: one stride serves both directions, and pads
  // {1, 2} give top 1, left 2, bottom 1, right 2.
  const int64_t sh = strides.empty() ? 1 : strides[0];
  const int64_t sw = strides.size() >= 2 ? strides[1] : sh;
  const int64_t top = pads.empty() ? 0 : pads[0];
  const int64_t left = pads.size() >= 2 ? pads[1] : top;
  const int64_t bottom = pads.size() >= 3 ? pads[2] : top;
  const int64_t right = pads.size() >= 4 ? pads[3] : left;
  std::vector<int> channels;
  int64_t channel_sum = 0;
  for (size_t i = 0; i < k; ++i) {
    const Tensor* t = inputs[i];
    if (t == nullptr || t->shape.size() != 4 || t->shape[0] != N || t->shape[2] != H ||
        t->shape[3] != W || !Consistent(*t)) {
      ThrowOnnxError(op + " peer shape");
    }
    channels.push_back(DimAsInt(t->shape[1], (op + " peer shape").c_str()));
    channel_sum += t->shape[1];
  }
  // The filters span all sources together: sources of 3 and 5 channels need weights with 8 input
  // channels.
  if (channel_sum != Wt->shape[1]) ThrowOnnxError(op + " channels");
  // The model file is outside input: geometry that would divide by zero, read past the bias or
  // give an empty output is refused here rather than handed to the kernels.
  if (sh < 1 || sw < 1 || kh < 1 || kw < 1 || top < 0 || left < 0 || bottom < 0 || right < 0) {
    ThrowOnnxError("invalid Conv parameters");
  }
  if (bias != nullptr && static_cast<int64_t>(bias->data.size()) != M) {
    ThrowOnnxError("Conv bias shape");
  }
  // Counts the kernel positions that fit into the padded input. Height 32 with padding 1 on both
  // sides, kernel 3 and stride 2 gives (32 + 2 - 3) / 2 + 1 = 16.
  const int64_t OH = (H + top + bottom - kh) / sh + 1;
  const int64_t OW = (W + left + right - kw) / sw + 1;
  if (OH < 1 || OW < 1 || M < 1) ThrowOnnxError("invalid Conv parameters");
  // The kernels take int, so these values pass DimAsInt before the plain casts further down narrow
  // them.
  for (int64_t d : {N, H, W, M, kh, kw, sh, sw, top, left, OH, OW}) {
    DimAsInt(d, "invalid Conv parameters");
  }
  const std::vector<int64_t> out_shape = {N, M, OH, OW};
  const uint64_t out_count = ShapeElementCount(out_shape);
  Tensor out(out_shape, ActivationPool::Acquire(out_count));
  if (kernels::SwitchPresent(kernels::switches::kDumpShapes)) {
    std::string line = kind.dump_tag;
    for (int c : channels) line += fmt::format(" c{}", c);
    line += fmt::format(" {}x{} -> {}x{}x{} k={} s={}\n", H, W, M, OH, OW, kh, sh);
    std::fputs(line.c_str(), stderr);
  }
  // These are the unpooled sources even when pool_first is set, because the offload receives that
  // flag and is told about the pooling separately.
  std::vector<const float*> gate_inputs;
  for (size_t i = 0; i < k; ++i) gate_inputs.push_back(inputs[i]->data.data());
  if (TryOffloadConcatConv(
          backend, out, gate_inputs.data(), channels.data(), static_cast<int>(k), *Wt, bias,
          static_cast<int>(H), static_cast<int>(W), static_cast<int>(OH), static_cast<int>(OW),
          static_cast<int>(kh), static_cast<int>(kw), static_cast<int>(sh), static_cast<int>(sw),
          static_cast<int>(top), static_cast<int>(left), relu, kind.pool_first, constant_weights)) {
    return out;
  }
  const size_t plane = static_cast<size_t>(H) * W;
  std::vector<const float*> sources;
  for (size_t i = 0; i < k; ++i) sources.push_back(inputs[i]->data.data());
  // Declared outside the branch because sources[0] points into it until the convolution has
  // finished.
  Tensor pooled;
  if (kind.pool_first) {
    pooled = Tensor(X1->shape, ActivationPool::Acquire(X1->data.size()));
    // Pooling works per plane, so batch and channels are passed as one plane count. The result
    // keeps the source's shape, which lets it replace source 0 without changing any offset.
    kernels::MaxPool2x2Same(pooled.data.data(), X1->data.data(),
                            static_cast<size_t>(N) * channels[0], static_cast<int>(H),
                            static_cast<int>(W));
    sources[0] = pooled.data.data();
  }
  const size_t out_image = static_cast<size_t>(M) * OH * OW;
  const float* b = bias != nullptr ? bias->data.data() : nullptr;
  // The small-input route wants one pointer per channel plane, ordered by image, then source, then
  // channel. With 3 and 5 channels, planes 8 to 15 belong to image 1: three from source 0, then
  // five from source 1.
  if (SmallConvGemmEnabled() && H <= 32) {
    std::vector<const float*> planes;
    for (int64_t n = 0; n < N; ++n) {
      for (size_t i = 0; i < k; ++i) {
        for (int c = 0; c < channels[i]; ++c) {
          planes.push_back(sources[i] + (n * channels[i] + c) * plane);
        }
      }
    }
    SmallConvIm2colGemm(out.data.data(), planes, static_cast<int>(N), Wt->data.data(), b,
                        static_cast<int>(M), static_cast<int>(H), static_cast<int>(W),
                        static_cast<int>(OH), static_cast<int>(OW), static_cast<int>(kh),
                        static_cast<int>(kw), static_cast<int>(sh), static_cast<int>(sw),
                        static_cast<int>(top), static_cast<int>(left), relu);
    return out;
  }
  // Here each source needs just one pointer per image, to its first channel; the channel counts
  // tell the kernel how many planes follow. For a 3-channel source, image 1 starts three planes
  // in.
  for (int64_t n = 0; n < N; ++n) {
    std::vector<const float*> ptrs;
    for (size_t i = 0; i < k; ++i) ptrs.push_back(sources[i] + n * channels[i] * plane);
    kernels::ConcatChannelConv2d(out.data.data() + n * out_image, ptrs.data(), channels.data(),
                                 static_cast<int>(k), Wt->data.data(), b, static_cast<int>(M),
                                 static_cast<int>(H), static_cast<int>(W), static_cast<int>(OH),
                                 static_cast<int>(OW), static_cast<int>(kh), static_cast<int>(kw),
                                 static_cast<int>(sh), static_cast<int>(sw), static_cast<int>(top),
                                 static_cast<int>(left), relu);
  }
  return out;
}

}  // namespace

Tensor FusedConcatConvOp(const Node& node, const std::vector<const Tensor*>& inputs, bool relu,
                         Backend backend, bool constant_weights) {
  return ConcatConv({"FusedConcatConv", "concatconv", false}, node, inputs, relu, backend,
                    constant_weights);
}

Tensor FusedMaxPoolConcatConvOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                bool relu, Backend backend, bool constant_weights) {
  return ConcatConv({"FusedMaxPoolConcatConv", "maxpoolconcatconv", true}, node, inputs, relu,
                    backend, constant_weights);
}

// The last six inputs are the convolution's weights and bias followed by those of the two
// transposed convolutions. With at least two sources this makes the minimum of eight inputs.
Tensor FusedConcatConvDualTransposeOp(const Node& node, const std::vector<const Tensor*>& inputs,
                                      Backend backend, bool constant_weights) {
  const size_t count = inputs.size();
  if (count < 8) ThrowOnnxError("FusedConcatConvDualTranspose inputs");
  static constexpr size_t kRanks[6] = {4, 1, 4, 1, 4, 1};
  for (size_t i = 0; i < 6; ++i) {
    const Tensor* t = inputs[count - 6 + i];
    if (t == nullptr || t->shape.size() != kRanks[i] || !Consistent(*t)) {
      ThrowOnnxError("FusedConcatConvDualTranspose weights");
    }
  }
  const Tensor& W1 = *inputs[count - 4];
  const Tensor& B1 = *inputs[count - 3];
  const Tensor& W2 = *inputs[count - 2];
  const Tensor& B2 = *inputs[count - 1];
  // Dropping the four trailing tensors leaves sources, weights and bias, the layout ConcatConv
  // expects. The bias is mandatory here, since the rank check above requires it.
  std::vector<const Tensor*> conv_inputs(inputs.begin(), inputs.end() - 4);
  Tensor y = FusedConcatConvOp(node, conv_inputs, true, backend, constant_weights);
  const int64_t N = y.shape[0], M = y.shape[1], OH = y.shape[2], OW = y.shape[3];
  const int64_t C1 = W1.shape[1], C2 = W2.shape[1];
  // The stages must chain: W1 takes the M channels of y and gives C1, W2 takes C1 and gives C2,
  // and each bias has one value per channel produced.
  if (W1.shape[0] != M || W2.shape[0] != C1 || W1.shape[2] != 2 || W1.shape[3] != 2 ||
      W2.shape[2] != 2 || W2.shape[3] != 2 || static_cast<int64_t>(B1.data.size()) != C1 ||
      static_cast<int64_t>(B2.data.size()) != C2 || C1 < 1 || C2 < 1) {
    ThrowOnnxError("FusedConcatConvDualTranspose geometry");
  }
  // Each stage doubles height and width, so a 6x5 result of the convolution becomes 12x10 and then
  // 24x20. That is also where the factors 4 and 16 in the per-image sizes below come from.
  const std::vector<int64_t> t_shape = {N, C1, 2 * OH, 2 * OW};
  const std::vector<int64_t> out_shape = {N, C2, 4 * OH, 4 * OW};
  Tensor t(t_shape, ActivationPool::Acquire(ShapeElementCount(t_shape)));
  Tensor out(out_shape, ActivationPool::Acquire(ShapeElementCount(out_shape)));
  const size_t y_image = static_cast<size_t>(M) * OH * OW;
  const size_t t_image = static_cast<size_t>(C1) * 4 * OH * OW;
  const size_t out_image = static_cast<size_t>(C2) * 16 * OH * OW;
  // Every image of the batch, not only the first: the shapes keep N.
  for (int64_t n = 0; n < N; ++n) {
    kernels::ConvTranspose2x2(t.data.data() + n * t_image, y.data.data() + n * y_image,
                              W1.data.data(), B1.data.data(), static_cast<int>(M),
                              static_cast<int>(C1), static_cast<int>(OH), static_cast<int>(OW), 1);
    kernels::ConvTranspose2x2(out.data.data() + n * out_image, t.data.data() + n * t_image,
                              W2.data.data(), B2.data.data(), static_cast<int>(C1),
                              static_cast<int>(C2), static_cast<int>(2 * OH),
                              static_cast<int>(2 * OW), 2);
  }
  return out;
}

}  // namespace tavix::detail
