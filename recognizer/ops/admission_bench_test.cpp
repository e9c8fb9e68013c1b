// The CPU halves of the admission benchmarks: slots, refusals, fills; never admitted here.
#include "recognizer/ops/admission_bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tavix::detail {
namespace {

using kernels::BinaryOp;
// EXPECT_EQ against this works because infinities of the same sign compare equal, while a NaN or a
// finite time fails the comparison.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both slots start at 0, a value no row may leave behind, so a call that returns without writing
// them is caught.
struct Slots {
  double gpu = 0, cpu = 0;
  // The row's label is streamed into both checks because each row runs through the same loop, and
  // the line number alone would not tell which call failed.
  void ExpectInfinity(const char* what) const {
    EXPECT_EQ(gpu, kInf) << what;
    EXPECT_EQ(cpu, kInf) << what;
  }
};

// Runs one table of calls, both runnable sizes and sizes to refuse, and expects the same outcome
// from each: false, with infinity in whichever slots were passed. A refusal and a finished CPU
// half therefore look alike here, and the label is what says which case a row stands for.
TEST(AdmissionBench, EveryCallAnswersNoWithBothSlotsAtInfinity) {
  const BenchOps add = {BinaryOp::kAdd};
  // Four zeros stand in for the parameters of each layer, far fewer than the channel counts call
  // for. That is enough because BenchRgbStem tests these pointers for null and never reads through
  // them.
  const float w[4] = {}, b[4] = {};
  // For the 64 x 32 network below, c0 has kernel 3, stride 2 and pad 1, so ConvOut gives (32 + 2 -
  // 3) / 2 + 1 = 16 rows and (64 + 2 - 3) / 2 + 1 = 32 columns. BenchRgbStem uses that 16 x 32
  // size for all three outputs. The channels chain 3 to 8, 8 to 4 and 4 to 8.
  const GpuStemLayer c0{w, b, 3, 8, 3, 2, 1, true}, c1{w, b, 8, 4, 2, 1, 0, true},
      c2{w, b, 4, 8, 2, 1, 0, true};
  // BenchRgbStem takes a bare pointer and reads entries 0 to 2, so an array passed to it must hold
  // three layers.
  const GpuStemLayer stem[3] = {c0, c1, c2};
  // The null pointers sit in the second layer here and in the third layer below, so the parameter
  // check has to go past the first layer to meet them.
  const GpuStemLayer no_bias[3] = {c0, {w, nullptr, 8, 4, 2, 1, 0, true}, c2};
  const GpuStemLayer no_weight[3] = {c0, c1, {nullptr, b, 4, 8, 2, 1, 0, true}};
  // A 3x3 kernel without padding over a network one row high leaves no output row.
  const GpuStemLayer no_rows[3] = {{w, b, 3, 8, 3, 2, 0, true}, c1, c2};
  // Channel counts per concatenated input. The calls take a pointer and a separate count, so the
  // count must not exceed the vector's length.
  const std::vector<int> two = {3, 2}, four = {1, 2, 3, 4}, five = {1, 1, 1, 1, 1},
                         empty_second = {3, 0};
  // std::function gives calls with very different parameters one signature: the two slots in, the
  // admission answer out.
  struct Row {
    const char* what;
    std::function<bool(double*, double*)> call;
  };
  // The lambdas capture the layers and count vectors above by reference, so the rows may only be
  // called while this test body is running.
  const Row rows[] = {
      {"broadcast right, shared operand",
       [&](double* g, double* c) {
         return BenchBinaryBroadcastRight(8, 2, 4, 2, add, g, c, false);
       }},
      {"broadcast right, per batch item",
       [&](double* g, double* c) {
         return BenchBinaryBroadcastRight(8, 2, 4, 4, add, g, c, false);
       }},
      {"broadcast right, another count",
       [&](double* g, double* c) {
         return BenchBinaryBroadcastRight(8, 2, 4, 3, add, g, c, false);
       }},
      {"broadcast right, per not divisible",
       [&](double* g, double* c) {
         // The first argument goes from 8 to 9, which neither 2 nor 4 divides; the rest matches
         // the first row.
         return BenchBinaryBroadcastRight(9, 2, 4, 2, add, g, c, false);
       }},
      {"broadcast right, five ops",
       [&](double* g, double* c) {
         // Five copies of one op, against the single op of the first row; the row after this
         // passes an empty list.
         return BenchBinaryBroadcastRight(8, 2, 4, 2, BenchOps(5, BinaryOp::kMul), g, c, false);
       }},
      {"broadcast right, no ops",
       [&](double* g, double* c) {
         return BenchBinaryBroadcastRight(8, 2, 4, 2, {}, g, c, false);
       }},
      {"binary in place",
       [&](double* g, double* c) { return BenchBinaryInplace(8, 3, add, g, c, false); }},
      {"binary in place, batch 0",
       [&](double* g, double* c) { return BenchBinaryInplace(8, 0, add, g, c, false); }},
      {"elementwise",
       [&](double* g, double* c) {
         return BenchBinaryElementwise(16, BinaryOp::kDiv, g, c, true);
       }},
      {"elementwise n 0",
       [&](double* g, double* c) { return BenchBinaryElementwise(0, BinaryOp::kAdd, g, c, true); }},
      {"elementwise n 2^32",
       [&](double* g, double* c) {
         // 2^32 is one more than the largest 32-bit count, and as floats it would take 16 GiB per
         // buffer. The shift starts from size_t because shifting a 32-bit int by 32 is undefined.
         return BenchBinaryElementwise(size_t{1} << 32, BinaryOp::kAdd, g, c, true);
       }},
      {"broadcast chain",
       [&](double* g, double* c) { return BenchBinaryBroadcastChain(12, 2, 4, 3, g, c, true); }},
      {"batch norm swish",
       [&](double* g, double* c) { return BenchBatchNormSwish(12, 2, 4, 3, g, c, true); }},
      {"conv2d",
       [&](double* g, double* c) {
         return BenchConv2d(1, 3, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, g, c, true, true, false, false,
                            false);
       }},
      {"conv2d, strides differ",
       [&](double* g, double* c) {
         // The sizes still agree with the strides: (8 + 2 - 3) / 1 + 1 = 8 on one axis and (8 + 2
         // - 3) / 2 + 1 = 4 on the other. The unequal strides are what this row is about, not a
         // wrong output size.
         return BenchConv2d(1, 3, 4, 8, 8, 8, 4, 3, 3, 1, 2, 1, 1, g, c, true, false, false, false,
                            false);
       }},
      {"conv2d, two activations",
       [&](double* g, double* c) {
         return BenchConv2d(1, 3, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, g, c, true, true, true, false,
                            false);
       }},
      {"ctc gemm", [&](double* g, double* c) { return BenchCtcGemm(40, 120, 50, g, c, true); }},
      {"gemm", [&](double* g, double* c) { return BenchGemm(32, 64, 256, g, c, true); }},
      {"gemm swish", [&](double* g, double* c) { return BenchGemmSwish(32, 64, 256, g, c, true); }},
      {"gemm, M 0", [&](double* g, double* c) { return BenchGemm(0, 64, 256, g, c, true); }},
      {"nearest resize add",
       [&](double* g, double* c) { return BenchNearestResizeAdd(2, 3, 4, 5, g, c); }},
      {"pointwise add relu",
       [&](double* g, double* c) {
         return BenchPointwiseAdd(2, 4, 6, 9, g, c, true, true, false);
       }},
      {"pointwise add, relu and swish",
       [&](double* g, double* c) { return BenchPointwiseAdd(2, 4, 6, 9, g, c, true, true, true); }},
      {"max-pool concat conv, pooled",
       [&](double* g, double* c) {
         return BenchMaxPoolConcatConv(two.data(), 2, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, true, true,
                                       g, c, true);
       }},
      {"concat conv, four inputs",
       [&](double* g, double* c) {
         // Kernel 1 with stride 2 and no padding takes 8 to (8 - 1) / 2 + 1 = 4, so the output
         // size given is consistent.
         return BenchMaxPoolConcatConv(four.data(), 4, 4, 8, 8, 4, 4, 1, 1, 2, 2, 0, 0, false,
                                       false, g, c, true);
       }},
      {"concat conv, one input",
       [&](double* g, double* c) {
         return BenchMaxPoolConcatConv(two.data(), 1, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, false, false,
                                       g, c, true);
       }},
      {"concat conv, five inputs",
       [&](double* g, double* c) {
         return BenchMaxPoolConcatConv(five.data(), 5, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, false,
                                       false, g, c, true);
       }},
      {"concat conv, no channel counts",
       [&](double* g, double* c) {
         return BenchMaxPoolConcatConv(nullptr, 2, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1, false, false, g,
                                       c, true);
       }},
      {"concat conv, an empty input",
       [&](double* g, double* c) {
         // The counts 3 and 0 still sum to 3, so a test of the total alone would not notice the
         // empty input.
         return BenchMaxPoolConcatConv(empty_second.data(), 2, 4, 8, 8, 8, 8, 3, 3, 1, 1, 1, 1,
                                       false, false, g, c, true);
       }},
      {"transposed 2x2",
       [&](double* g, double* c) { return BenchConvTranspose2x2(2, 3, 4, 5, 6, g, c, true); }},
      {"transposed 2x2 add",
       [&](double* g, double* c) { return BenchConvTransposeAdd(2, 3, 4, 5, 6, g, c, true); }},
      {"transposed 2x2, N 0",
       [&](double* g, double* c) { return BenchConvTranspose2x2(0, 3, 4, 5, 6, g, c, true); }},
      {"depthwise hardswish",
       [&](double* g, double* c) {
         // (9 + 2 - 3) / 2 + 1 = 5, which matches the 5 x 5 output passed.
         return BenchDepthwiseActivation(2, 5, 9, 9, 5, 5, 3, 3, 2, 2, 1, 1, g, c, true, false,
                                         false, true);
       }},
      {"depthwise, relu and swish",
       [&](double* g, double* c) {
         return BenchDepthwiseActivation(2, 5, 9, 9, 5, 5, 3, 3, 2, 2, 1, 1, g, c, true, true, true,
                                         false);
       }},
      {"depthwise pointwise gelu",
       [&](double* g, double* c) {
         return BenchDepthwisePointwise(2, 5, 7, 9, 9, 9, 9, 3, 3, 1, 1, 1, 1, g, c, true, true);
       }},
      {"depthwise pointwise, stride 0",
       [&](double* g, double* c) {
         // The output size formula divides by the stride, so a stride of 0 has to be turned away
         // before that division.
         return BenchDepthwisePointwise(2, 5, 7, 9, 9, 9, 9, 3, 3, 0, 1, 1, 1, g, c, true, false);
       }},
      {"pointwise hardsigmoid",
       [&](double* g, double* c) {
         // 0.2 and 0.5 are the slope and offset of the hard sigmoid; the rows for other
         // activations pass 0 for both.
         return BenchPointwiseActivation(2, 4, 6, 9, g, c, true, false, false, false, true, 0.2f,
                                         0.5f, false);
       }},
      {"pointwise relu",
       [&](double* g, double* c) {
         return BenchPointwiseActivation(1, 4, 6, 9, g, c, true, true, false, false, false, 0, 0,
                                         false);
       }},
      {"pointwise, sigmoid and hardswish",
       [&](double* g, double* c) {
         return BenchPointwiseActivation(1, 4, 6, 9, g, c, true, false, false, true, false, 0, 0,
                                         true);
       }},
      {"pointwise, HW above 32 bits",
       [&](double* g, double* c) {
         // The other dimensions are 1, so the plane size by itself is what passes the 32-bit
         // range.
         return BenchPointwiseActivation(1, 1, 1, size_t{1} << 32, g, c, true, false, false, false,
                                         false, 0, 0, false);
       }},
      {"rgb stem", [&](double* g, double* c) { return BenchRgbStem(40, 30, 64, 32, stem, g, c); }},
      {"rgb stem, a bias missing",
       [&](double* g, double* c) { return BenchRgbStem(40, 30, 64, 32, no_bias, g, c); }},
      {"rgb stem, a weight missing",
       [&](double* g, double* c) { return BenchRgbStem(40, 30, 64, 32, no_weight, g, c); }},
      {"rgb stem, no Conv.0 output row",
       [&](double* g, double* c) { return BenchRgbStem(40, 30, 64, 1, no_rows, g, c); }},
      {"rgb stem, no layers",
       [&](double* g, double* c) { return BenchRgbStem(40, 30, 64, 32, nullptr, g, c); }},
      {"rgb stem, empty page",
       [&](double* g, double* c) { return BenchRgbStem(0, 30, 64, 32, stem, g, c); }},
  };
  // Each row is called three times with different slots, so a call must not depend on having run
  // before.
  for (const Row& row : rows) {
    // Fresh slots per row, so that infinity written by an earlier row cannot satisfy this one's
    // check.
    Slots s;
    EXPECT_FALSE(row.call(&s.gpu, &s.cpu)) << row.what;
    s.ExpectInfinity(row.what);
    // Null slots are allowed.
    EXPECT_FALSE(row.call(nullptr, nullptr)) << row.what;
    // One real slot beside a null one shows that the two are handled separately: the null must not
    // stop the other from being written.
    double only_gpu = 0;
    EXPECT_FALSE(row.call(&only_gpu, nullptr)) << row.what;
    EXPECT_EQ(only_gpu, kInf) << row.what;
  }
}

// The three points lie on -7 + i/32: 5/32 = 0.15625 gives -6.84375 and 4/32 = 0.125 gives -6.875.
// These fractions are exact in binary, so plain equality is fair. Indices 4 and 5 do not wrap back
// to -7 although the second argument is 4.
TEST(AdmissionBench, TheSyntheticInputIsFixedBySize) {
  EXPECT_EQ(BenchBinaryInput(5, 4), -6.84375f);
  EXPECT_EQ(BenchBinaryInput(0, 4), -7.0f);
  EXPECT_EQ(BenchBinaryInput(4, 4), -6.875f);
}

}  // namespace
}  // namespace tavix::detail
