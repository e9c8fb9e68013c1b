// The offload gates of the convolution family; offload.h describes what a gate does.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "recognizer/ops/offload.h"
#include "recognizer/ops/offload_cache.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {
namespace {

using offload::AdmissionCache;
using offload::Admitted;
using offload::Count;
using offload::DeviceComputed;
using offload::HasData;
using offload::kMinOffloadFloats;

// The concatenating convolution is worth the device from a smaller output.
constexpr size_t kMinConcatFloats = 16384;

// The mix of the convolution gates over signed 32-bit values.
template <size_t Size>
uint64_t MixSigned(const int32_t (&values)[Size]) {
  // Multiplication binds tighter than ^, so each step scales the old mix and then merges the next
  // value, which makes the order count: {1, 2} gives 1315423909 and {2, 1} gives 2630847823.
  // Negative values are sign-extended to 64 bits first.
  uint64_t h = 0;
  for (int32_t v : values) h = h * 1315423911ull ^ static_cast<uint64_t>(static_cast<int64_t>(v));
  return h;
}

// The index is not checked, so a gate must test the rank before calling this. The value is
// narrowed to 32 bits; comparing the result with a 64-bit shape entry afterwards reveals a
// dimension that did not fit.
int32_t Dim32(const Tensor& t, size_t i) { return static_cast<int32_t>(t.shape[i]); }

// The mix of the transposed and depthwise gates: FNV-1a steps over zero-extended values.
uint64_t MixFnv(std::initializer_list<int32_t> values) {
  // A non-zero start lets a leading zero change the mix too. The cast to uint32_t keeps a negative
  // value in the low 32 bits, so -1 enters as 4294967295, and the product wraps modulo 2^64 by
  // design of unsigned arithmetic.
  uint64_t h = 0x14650fb0739d0383ull;
  for (int32_t v : values) h = (h ^ static_cast<uint32_t>(v)) * 0x100000001b3ull;
  return h;
}

}  // namespace

bool TryOffloadConv2d(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                      const Tensor* bias, int stride_h, int stride_w, int pad_top, int pad_left,
                      bool constant, bool relu, bool swish, bool sigmoid, bool hardswish) noexcept {
  // The bias is tested here because it is dereferenced below; a convolution without one stays on
  // the CPU.
  if (backend != Backend::Hybrid || bias == nullptr) return false;
  if (in.shape.size() != 4 || out.shape.size() != 4 || weight.shape.size() != 4) return false;
  if (!HasData(out) || !HasData(in) || !HasData(weight) || !HasData(*bias)) return false;
  // Only equal strides in both directions pass, which lets the key below carry stride_h alone.
  if (Count(out) < kMinOffloadFloats || stride_h <= 0 || stride_w != stride_h) return false;
  // At most one activation may be fused: none gives a sum of 0, relu with swish gives 2 and is
  // refused.
  if (pad_top < 0 || pad_left < 0 || int{relu} + swish + sigmoid + hardswish > 1) return false;
  const int32_t N = Dim32(in, 0), C = Dim32(in, 1), H = Dim32(in, 2), W = Dim32(in, 3);
  const int32_t OC = Dim32(out, 1), OH = Dim32(out, 2), OW = Dim32(out, 3);
  const int32_t KH = Dim32(weight, 2), KW = Dim32(weight, 3);
  // The casts to size_t below rely on this, since a negative N or OC would turn into a huge count.
  for (int32_t v : {N, C, H, W, OC, OH, OW, KH, KW}) {
    if (v <= 0) return false;
  }
  // Weights are laid out OC x C x KH x KW. Requiring the full input channel count in the second
  // place turns away grouped convolutions, whose filters see only part of the channels.
  if (weight.shape[0] != OC || weight.shape[1] != C || Count(*bias) != static_cast<size_t>(OC)) {
    return false;
  }
  // The flags enter as 0 or 1 in places of their own, so the same geometry with relu and with
  // swish is measured separately. A new argument that changes the cost of the work belongs in this
  // list, or two different cases will share one decision.
  const int32_t values[] = {N,  C,        OC,      H,        W,    OH,    OW,      KH,
                            KW, stride_h, pad_top, pad_left, relu, swish, sigmoid, hardswish};
  static AdmissionCache cache;
  if (!Admitted(cache, MixSigned(values), [&](double* g, double* c) {
        return BenchConv2d(static_cast<size_t>(N), C, OC, H, W, OH, OW, KH, KW, stride_h, stride_w,
                           pad_top, pad_left, g, c, constant, relu, swish, sigmoid, hardswish);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadPointwiseConvAdd(Backend backend, Tensor& out, const Tensor& in,
                                const Tensor& weight, const Tensor* bias, const Tensor& residual,
                                bool relu, bool constant, bool swish) noexcept {
  if (backend != Backend::Hybrid || bias == nullptr) return false;
  if (in.shape.size() != 4 || weight.shape.size() != 4 || out.shape.size() != 4) return false;
  // The kernel must be 1 x 1, and the residual must match the output exactly because the two are
  // added element by element, without broadcasting.
  if (weight.shape[2] != 1 || weight.shape[3] != 1 || residual.shape != out.shape) return false;
  if (!HasData(residual) || Count(out) < kMinOffloadFloats || (relu && swish)) return false;
  if (in.shape[0] <= 0 || in.shape[1] <= 0 || out.shape[1] <= 0) return false;
  // Negative sizes must go before the unsigned casts, which would make them huge. Zero passes here
  // and is caught by the HW test.
  if (in.shape[2] < 0 || in.shape[3] < 0) return false;
  const uint64_t N = static_cast<uint64_t>(in.shape[0]), C = static_cast<uint64_t>(in.shape[1]),
                 OC = static_cast<uint64_t>(out.shape[1]);
  const uint64_t HW = static_cast<uint64_t>(in.shape[2]) * static_cast<uint64_t>(in.shape[3]);
  // Ties the buffers to the geometry. For N = 1, C = 32, OC = 64 and a 32 x 32 image, HW is 1024,
  // so out must hold 65536 floats, which just reaches the minimum, in 32768, weight 2048 and bias
  // 64.
  if (HW == 0 || Count(out) != N * OC * HW || Count(in) != N * C * HW) return false;
  if (Count(weight) != OC * C || Count(*bias) != OC) return false;
  const uint64_t key =
      ((((((N << 16) ^ C) << 16 ^ (HW & 0xffffffffull)) << 15 ^ OC ^ uint64_t{relu}) << 1)) ^
      uint64_t { swish };
  static AdmissionCache cache;
  if (!Admitted(cache, key, [&](double* g, double* c) {
        return BenchPointwiseAdd(static_cast<size_t>(N), static_cast<int>(C), static_cast<int>(OC),
                                 static_cast<size_t>(HW), g, c, constant, relu, swish);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadConcatConv(Backend backend, Tensor& out, const float* const* inputs,
                          const int* channels, int count, const Tensor& weight, const Tensor* bias,
                          int in_h, int in_w, int out_h, int out_w, int kh, int kw, int stride_h,
                          int stride_w, int pad_top, int pad_left, bool relu, bool pooled,
                          bool constant) noexcept {
  // Both arrays are indexed below, so they are tested for null before anything reads them.
  if (backend != Backend::Hybrid || bias == nullptr || inputs == nullptr || channels == nullptr) {
    return false;
  }
  // The upper limit matches the four channel slots of the key, and the lower one makes channels[0]
  // and channels[1] valid to read.
  if (count < 2 || count > 4 || !HasData(out) || !HasData(weight) || !HasData(*bias)) {
    return false;
  }
  if (Count(out) < kMinConcatFloats || stride_h <= 0 || stride_w != stride_h) return false;
  if (pad_top < 0 || pad_left < 0) return false;
  // Four inputs without pooling need the switch to be present; two or three inputs, or a pooled
  // form, do not ask for it. The switch is consulted on each such call ahead of the cache, so it
  // does not alter a stored decision.
  if (!pooled && count == 4 && !kernels::SwitchPresent(kernels::switches::kEnableVulkanConcat2)) {
    return false;
  }
  // Must follow the range test on count, which bounds how far the two arrays are read.
  for (int j = 0; j < count; ++j) {
    if (inputs[j] == nullptr || channels[j] < 1) return false;
  }
  // A weight without dimensions yields 0 here instead of a read past the end of its shape.
  const int32_t out_channels = weight.shape.empty() ? 0 : static_cast<int32_t>(weight.shape[0]);
  // Absent inputs are entered as 0, a value no real input can have since the loop above demands at
  // least 1. Channels {32, 32} thus become 2, 32, 32, 0, 0 at the front of the list.
  const int32_t values[] = {count,
                            channels[0],
                            channels[1],
                            count > 2 ? channels[2] : 0,
                            count > 3 ? channels[3] : 0,
                            out_channels,
                            in_h,
                            in_w,
                            out_h,
                            out_w,
                            kh,
                            stride_h,
                            pad_top,
                            pad_left,
                            relu,
                            pooled};
  static AdmissionCache cache;
  // The benchmark receives channel counts and geometry only; the input pointers themselves go no
  // further than the null test.
  if (!Admitted(cache, MixSigned(values), [&](double* g, double* c) {
        return BenchMaxPoolConcatConv(channels, count, out_channels, in_h, in_w, out_h, out_w, kh,
                                      kw, stride_h, stride_w, pad_top, pad_left, relu, pooled, g, c,
                                      constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

namespace {

// The transposed 2x2 gates' shared tests: N, IC, OC, H, W when they hold, else nullopt.
struct Transposed {
  // The sizes h and w are the input's; the output's are twice as large. TransposedEligible returns
  // this only with all five positive.
  int32_t n, ic, oc, h, w;
};

std::optional<Transposed> TransposedEligible(const Tensor& out, const Tensor& in,
                                             const Tensor& weight, const Tensor* bias) {
  // Rank and null tests come first because Dim32 indexes the shapes and the data tests dereference
  // the bias.
  if (bias == nullptr || in.shape.size() != 4 || out.shape.size() != 4) return std::nullopt;
  if (weight.shape.size() != 4 || !HasData(out) || !HasData(in) || !HasData(weight) ||
      !HasData(*bias) || Count(out) < kMinOffloadFloats) {
    return std::nullopt;
  }
  const Transposed t{Dim32(in, 0), Dim32(in, 1), Dim32(out, 1), Dim32(in, 2), Dim32(in, 3)};
  for (int32_t v : {t.n, t.ic, t.oc, t.h, t.w}) {
    if (v <= 0) return std::nullopt;
  }
  // Doubling is done in 64 bits, since twice a large int32_t would overflow. An input of 1 x 64 x
  // 80 x 80 with 24 output channels wants an output of 1 x 24 x 160 x 160.
  const std::vector<int64_t> want_out = {t.n, t.oc, 2 * int64_t{t.h}, 2 * int64_t{t.w}};
  // Input channels come first here, the reverse of the order that the ordinary convolution gate
  // expects.
  const std::vector<int64_t> want_weight = {t.ic, t.oc, 2, 2};
  if (out.shape != want_out || weight.shape != want_weight) return std::nullopt;
  const uint64_t image = uint64_t(t.n) * uint64_t(t.h) * uint64_t(t.w);
  // Equal shapes do not prove that the buffers are as long, so the data sizes are checked too. In
  // the example above image is 6400, so in holds 409600 floats, out 614400, weight 6144 and bias
  // 24.
  if (Count(in) != image * uint64_t(t.ic) || Count(out) != 4 * image * uint64_t(t.oc) ||
      Count(weight) != 4 * uint64_t(t.ic) * uint64_t(t.oc) || Count(*bias) != uint64_t(t.oc)) {
    return std::nullopt;
  }
  return t;
}

}  // namespace

bool TryOffloadConvTranspose2x2(Backend backend, Tensor& out, const Tensor& in,
                                const Tensor& weight, const Tensor* bias, bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  const std::optional<Transposed> t = TransposedEligible(out, in, weight, bias);
  if (!t) return false;
  static AdmissionCache cache;
  // Five values are enough for the key: the eligibility test fixes the kernel, the output size,
  // the weight and the bias from them.
  if (!Admitted(cache, MixFnv({t->n, t->ic, t->oc, t->h, t->w}), [&](double* g, double* c) {
        return BenchConvTranspose2x2(size_t(t->n), t->ic, t->oc, t->h, t->w, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadConvTranspose2x2Add(Backend backend, Tensor& out, const Tensor& in,
                                   const Tensor& weight, const Tensor* bias, const Tensor& residual,
                                   bool constant) noexcept {
  if (backend != Backend::Hybrid) return false;
  const std::optional<Transposed> t = TransposedEligible(out, in, weight, bias);
  // The test of t must stay first, ahead of any use of its value; the residual then has to match
  // the output in shape and in length.
  if (!t || residual.shape != out.shape || !HasData(residual) || Count(residual) != Count(out)) {
    return false;
  }
  // The key is built from the same five values as in the gate without the addition, so a separate
  // cache is what keeps the two decisions apart.
  static AdmissionCache cache;
  if (!Admitted(cache, MixFnv({t->n, t->ic, t->oc, t->h, t->w}), [&](double* g, double* c) {
        return BenchConvTransposeAdd(size_t(t->n), t->ic, t->oc, t->h, t->w, g, c, constant);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadDepthwiseConv(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                             const Tensor* bias, int stride_h, int stride_w, int pad_top,
                             int pad_left, bool constant, bool relu, bool swish,
                             bool hardswish) noexcept {
  if (backend != Backend::Hybrid || bias == nullptr) return false;
  if (in.shape.size() != 4 || out.shape.size() != 4 || weight.shape.size() != 4) return false;
  if (!HasData(out) || !HasData(in) || !HasData(weight) || !HasData(*bias)) return false;
  if (Count(out) < kMinOffloadFloats || pad_top < 0 || pad_left < 0) return false;
  // No activation or a single one is accepted; two together are refused.
  if (int{relu} + swish + hardswish > 1) return false;
  const int32_t N = Dim32(in, 0), C = Dim32(in, 1), H = Dim32(in, 2), W = Dim32(in, 3);
  const int32_t OH = Dim32(out, 2), OW = Dim32(out, 3), KH = Dim32(weight, 2),
                KW = Dim32(weight, 3);
  // The strides are tested along with the dimensions and, unlike in TryOffloadConv2d, may differ
  // from each other.
  for (int32_t v : {N, C, H, W, OH, OW, KH, KW, stride_h, stride_w}) {
    if (v <= 0) return false;
  }
  // Depthwise means one single-channel filter per input channel, so the weight must be C x 1 x KH
  // x KW and the output must keep C channels. A layer that makes several outputs from each channel
  // is refused.
  if (out.shape[0] != N || out.shape[1] != C || weight.shape[0] != C || weight.shape[1] != 1) {
    return false;
  }
  // Widened once so that the products below are formed in 64 bits; in 32 bits a large tensor's
  // size could overflow and the comparison would be meaningless.
  const uint64_t c = uint64_t(C);
  if (Count(*bias) != c || Count(weight) != c * uint64_t(KH) * uint64_t(KW) ||
      Count(in) != uint64_t(N) * c * uint64_t(H) * uint64_t(W) ||
      Count(out) != uint64_t(N) * c * uint64_t(OH) * uint64_t(OW)) {
    return false;
  }
  // Both strides are listed because they may differ, and the three flags keep each activation's
  // decision separate.
  const uint64_t key = MixFnv(
      {N, C, H, W, OH, OW, KH, KW, stride_h, stride_w, pad_top, pad_left, relu, swish, hardswish});
  static AdmissionCache cache;
  // The second result pointer is named cpu here because c already holds the channel count.
  if (!Admitted(cache, key, [&](double* g, double* cpu) {
        return BenchDepthwiseActivation(size_t(N), C, H, W, OH, OW, KH, KW, stride_h, stride_w,
                                        pad_top, pad_left, g, cpu, constant, relu, swish,
                                        hardswish);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadDepthwisePointwiseConv(Backend backend, Tensor& out, const Tensor& in,
                                      const Tensor& dw_weight, const Tensor& dw_bias,
                                      const Tensor& pw_weight, const Tensor& pw_bias, int stride_h,
                                      int stride_w, int pad_top, int pad_left, bool constant,
                                      bool gelu) noexcept {
  if (backend != Backend::Hybrid) return false;
  if (in.shape.size() != 4 || out.shape.size() != 4 || dw_weight.shape.size() != 4 ||
      pw_weight.shape.size() != 4) {
    return false;
  }
  // The cast makes all elements const Tensor*. out is not const, and a braced list in a range-for
  // needs one common type. Both biases are references, so this gate has no null test for them.
  for (const Tensor* t :
       {&in, static_cast<const Tensor*>(&out), &dw_weight, &dw_bias, &pw_weight, &pw_bias}) {
    if (!HasData(*t)) return false;
  }
  if (Count(out) < kMinOffloadFloats || stride_h <= 0 || stride_w <= 0 || pad_top < 0 ||
      pad_left < 0) {
    return false;
  }
  const int32_t N = Dim32(in, 0), C = Dim32(in, 1), H = Dim32(in, 2), W = Dim32(in, 3);
  const int32_t OC = Dim32(out, 1), OH = Dim32(out, 2), OW = Dim32(out, 3);
  const int32_t KH = Dim32(dw_weight, 2), KW = Dim32(dw_weight, 3);
  for (int32_t v : {N, C, H, W, OC, OH, OW, KH, KW}) {
    if (v <= 0) return false;
  }
  // KH and KW were read from dw_weight itself, so for that tensor the comparison really tests only
  // the leading C and 1. For the pointwise weight all four entries are a test, including the 1 x 1
  // kernel.
  const std::vector<int64_t> want_dw = {C, 1, KH, KW}, want_pw = {OC, C, 1, 1};
  // The depthwise stage keeps C channels and the pointwise stage turns them into OC, hence one
  // bias length of C and one of OC.
  if (out.shape[0] != N || dw_weight.shape != want_dw || pw_weight.shape != want_pw ||
      Count(dw_bias) != uint64_t(C) || Count(pw_bias) != uint64_t(OC)) {
    return false;
  }
  const uint64_t key =
      MixFnv({N, C, OC, H, W, OH, OW, KH, KW, stride_h, stride_w, pad_top, pad_left, gelu});
  static AdmissionCache cache;
  if (!Admitted(cache, key, [&](double* g, double* c) {
        return BenchDepthwisePointwise(size_t(N), C, OC, H, W, OH, OW, KH, KW, stride_h, stride_w,
                                       pad_top, pad_left, g, c, constant, gelu);
      })) {
    return false;
  }
  return DeviceComputed();
}

bool TryOffloadPointwiseConv(Backend backend, Tensor& out, const Tensor& in, const Tensor& weight,
                             const Tensor* bias, bool relu, bool constant, bool swish, bool sigmoid,
                             bool hardsigmoid, float alpha, float beta, bool hardswish) noexcept {
  if (backend != Backend::Hybrid || bias == nullptr) return false;
  if (in.shape.size() != 4 || weight.shape.size() != 4 || out.shape.size() != 4) return false;
  if (weight.shape[2] != 1 || weight.shape[3] != 1) return false;
  // Five activations are possible here, and at most one may be set; with none set the sum is 0 and
  // the plain product is measured.
  if (int{relu} + swish + sigmoid + hardsigmoid + hardswish > 1) return false;
  if (!HasData(out) || !HasData(in) || !HasData(weight) || !HasData(*bias)) return false;
  if (Count(out) < kMinOffloadFloats) return false;
  if (in.shape[0] <= 0 || in.shape[1] <= 0 || out.shape[1] <= 0) return false;
  if (in.shape[2] < 0 || in.shape[3] < 0) return false;
  const uint64_t N = uint64_t(in.shape[0]), C = uint64_t(in.shape[1]), OC = uint64_t(out.shape[1]);
  const uint64_t HW = uint64_t(in.shape[2]) * uint64_t(in.shape[3]);
  // Stride 1 and no padding are implied: the output must have the input's batch, height and width,
  // and only the channel count may change.
  if (HW == 0 || out.shape[0] != in.shape[0] || out.shape[2] != in.shape[2] ||
      out.shape[3] != in.shape[3] || weight.shape[0] != out.shape[1] ||
      weight.shape[1] != in.shape[1]) {
    return false;
  }
  // Here too the data lengths must agree with the shapes, bias included, before a benchmark is
  // sized from them.
  if (Count(weight) != OC * C || Count(*bias) != OC || Count(in) != N * C * HW ||
      Count(out) != N * OC * HW) {
    return false;
  }
  // The bit patterns go into the key, not the values: a conversion to an integer would turn 0.2
  // and 0.5 both into 0. memcpy is the well-defined way to read a float's bits.
  uint32_t alpha_bits = 0, beta_bits = 0;
  std::memcpy(&alpha_bits, &alpha, sizeof alpha_bits);
  std::memcpy(&beta_bits, &beta, sizeof beta_bits);
  // From here each step shifts the key and merges one more term, so the order is part of the key.
  // The shifts that follow add up to 48, which carries this flag from bit 15 to bit 63, still
  // inside the word; another shift would push it out.
  uint64_t key = uint64_t{hardswish} << 15 ^ N;
  key = key << 16 ^ HW;
  key = key << 11 ^ beta_bits;
  key = key << 5 ^ C;
  key = key << 11 ^ alpha_bits;
  key = key << 1 ^ uint64_t { hardsigmoid };
  key = key << 1 ^ OC;
  // relu, swish and sigmoid come last and end in bits 2, 1 and 0, where no other term is merged.
  key = key << 1 ^ uint64_t { relu };
  key = key << 1 ^ uint64_t { swish };
  key = (key << 1) ^ uint64_t { sigmoid };
  static AdmissionCache cache;
  if (!Admitted(cache, key, [&](double* g, double* c) {
        // alpha and beta are handed to the benchmark as well, which is why they have to be in the
        // key.
        return BenchPointwiseActivation(size_t(N), int(C), int(OC), size_t(HW), g, c, constant,
                                        relu, swish, sigmoid, hardsigmoid, alpha, beta, hardswish);
      })) {
    return false;
  }
  return DeviceComputed();
}

}  // namespace tavix::detail
