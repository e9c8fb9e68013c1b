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
      {{2, 3, 4}, {}},
      {{1, 80, 320}, {0, 2, 1}},
      {{2, 33, 70}, {0, 2, 1}},
      {{2, 5, 7, 3}, {0, 2, 1, 3}},
      {{2, 3, 40, 35}, {0, 1, 3, 2}},
      {{2, 40, 3, 8, 24}, {2, 0, 3, 1, 4}},
      {{2, 40, 4, 8, 24}, {2, 0, 3, 1, 4}},
      {{3, 1, 4, 2}, {3, 1, 0, 2}},
      {{5}, {0}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Tensor x = Random(c.x, seed++);
    std::vector<int64_t> perm = c.perm;
    if (perm.empty()) {
      for (size_t i = c.x.size(); i-- > 0;) perm.push_back(static_cast<int64_t>(i));
    }
    const Node node =
        c.perm.empty() ? MakeNode("Transpose") : MakeNode("Transpose", {{"perm", Ints(c.perm)}});
    ExpectClose(TransposeOp(node, x), Naive(x, perm), 0.0f,
                "perm of rank " + std::to_string(c.x.size()));
  }
}

TEST(TransposeTest, BadPermutations) {
  const Tensor x = Random({2, 3, 4}, 1);
  for (const std::vector<int64_t>& perm :
       std::vector<std::vector<int64_t>>{{0, 1}, {0, 1, 3}, {0, 0, 1}, {-1, 0, 1}, {2, 1, 1}}) {
    EXPECT_EQ(ErrorOf([&] {
                TransposeOp(MakeNode("Transpose", {{"perm", Ints(perm)}}), x);
              }),
              "diruv ONNX: bad transpose");
  }
}

}  // namespace
}  // namespace tavix::detail

namespace tavix::detail {
namespace {

using namespace testing;

// The switch is read once per process: the general path is checked in a child of its own.
bool QkvTransposeMatchesTheDefinition() {
  const Tensor x = Random({2, 40, 3, 8, 24}, 5);
  const Tensor out = TransposeOp(MakeNode("Transpose", {{"perm", Ints({2, 0, 3, 1, 4})}}), x);
  if (out.shape != std::vector<int64_t>{3, 2, 8, 40, 24}) return false;
  for (int64_t q = 0; q < 3; ++q)
    for (int64_t b = 0; b < 2; ++b)
      for (int64_t h = 0; h < 8; ++h)
        for (int64_t n = 0; n < 40; ++n)
          for (int64_t d = 0; d < 24; ++d) {
            if (out.data[(((q * 2 + b) * 8 + h) * 40 + n) * 24 + d] !=
                x.data[(((b * 40 + n) * 3 + q) * 8 + h) * 24 + d]) {
              return false;
            }
          }
  return true;
}

TEST(TransposeOnceTest, QkvBlockPathSwitchedOffGivesTheSameValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_TRUE(QkvTransposeMatchesTheDefinition());
  EXPECT_EXIT(
      {
        setenv("DIRUV_DISABLE_QKV_TRANSPOSE_FASTPATH", "", 1);
        std::exit(QkvTransposeMatchesTheDefinition() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavix::detail
