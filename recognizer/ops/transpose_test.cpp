#include "recognizer/ops/transpose.h"

#include <gtest/gtest.h>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

Tensor Naive(const Tensor& x, const std::vector<int64_t>& perm) {
  const size_t r = x.shape.size();
  std::vector<int64_t> dims(r);
  for (size_t i = 0; i < r; ++i) dims[i] = x.shape[perm[i]];
  std::vector<float> out(x.data.size());
  std::vector<int64_t> c(r, 0);  // output coordinates
  for (size_t j = 0; j < out.size(); ++j) {
    std::vector<int64_t> in_c(r);
    for (size_t i = 0; i < r; ++i) in_c[perm[i]] = c[i];
    uint64_t src = 0;
    for (size_t k = 0; k < r; ++k) src = src * x.shape[k] + in_c[k];
    out[j] = x.data[src];
    for (size_t k = r; k-- > 0;) {
      if (++c[k] < dims[k]) break;
      c[k] = 0;
    }
  }
  return Tensor(dims, out);
}

TEST(TransposeTest, EveryPathAgainstNaive) {
  struct Case {
    std::vector<int64_t> x, perm;
  };
  const Case cases[] = {
      {{2, 3, 4}, {}},                     {{1, 80, 320}, {0, 2, 1}},
      {{2, 33, 70}, {0, 2, 1}},            {{2, 5, 7, 3}, {0, 2, 1, 3}},
      {{2, 3, 40, 35}, {0, 1, 3, 2}},      {{2, 40, 3, 8, 24}, {2, 0, 3, 1, 4}},
      {{2, 40, 4, 8, 24}, {2, 0, 3, 1, 4}}, {{3, 1, 4, 2}, {3, 1, 0, 2}},
      {{5}, {0}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor x = Random(c.x, seed++);
    std::vector<int64_t> perm = c.perm;
    if (perm.empty()) {
      for (size_t i = c.x.size(); i-- > 0;) perm.push_back(static_cast<int64_t>(i));
    }
    const Node node = c.perm.empty() ? MakeNode("Transpose")
                                     : MakeNode("Transpose", {{"perm", Ints(c.perm)}});
    ExpectClose(TransposeOp(node, x), Naive(x, perm), 0.0f, "perm of rank " + std::to_string(c.x.size()));
  }
}

TEST(TransposeTest, BadPermutations) {
  const Tensor x = Random({2, 3, 4}, 1);
  for (const std::vector<int64_t>& perm : std::vector<std::vector<int64_t>>{
           {0, 1}, {0, 1, 3}, {0, 0, 1}, {-1, 0, 1}, {2, 1, 1}}) {
    EXPECT_EQ(ErrorOf([&] { TransposeOp(MakeNode("Transpose", {{"perm", Ints(perm)}}), x); }),
              "diruv ONNX: bad transpose");
  }
}

}  // namespace
}  // namespace tavix::detail
