#include "recognizer/ops/reshape.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"
#include "recognizer/ops/op_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

TEST(ReshapeTest, Table) {
  struct Case {
    std::vector<int64_t> data;
    std::vector<float> shape;
    std::vector<int64_t> want;  // empty with message set: fails
    const char* message;
  };
  const Case cases[] = {
      {{1, 96, 1, 40}, {0, -1, 40}, {1, 96, 40}, nullptr},
      {{12}, {3, -1}, {3, 4}, nullptr},
      {{6}, {-1, -1}, {1, 6}, nullptr},
      {{6}, {2.9f, 3.0f}, {2, 3}, nullptr},
      {{1}, {}, {}, nullptr},
      {{12}, {5, -1}, {}, "diruv ONNX: reshape mismatch"},
      {{6}, {-2, 3}, {}, "diruv ONNX: invalid tensor shape"},
      {{0, 4}, {0, -1}, {}, "diruv ONNX: reshape mismatch"},
      {{2, 3}, {2, 3, 0}, {}, "diruv ONNX: reshape mismatch"},
      {{6}, {std::nanf(""), 6}, {}, "diruv ONNX: invalid tensor shape"},
      {{6}, {9.3e18f, 9.3e18f}, {}, "diruv ONNX: invalid tensor shape"},
  };
  for (const Case& c : cases) {
    const Tensor data = Random(c.data, 1);
    const Tensor shape({static_cast<int64_t>(c.shape.size())}, c.shape);
    if (c.message != nullptr) {
      EXPECT_EQ(ErrorOf([&] { ReshapeOp(data, shape); }), c.message) << DimsText(c.data);
      continue;
    }
    const Tensor out = ReshapeOp(data, shape);
    EXPECT_EQ(out.shape, c.want);
    EXPECT_EQ(out.data, data.data);
  }
}

TEST(ReduceMeanTest, SpatialAndGeneralPaths) {
  const Tensor x = Random({1, 16, 8, 8}, 1);
  Tensor plane_means({1, 16, 1, 1}, std::vector<float>(16));
  for (int c = 0; c < 16; ++c) {
    double s = 0;
    for (int i = 0; i < 64; ++i) s += x.data[c * 64 + i];
    plane_means.data[c] = static_cast<float>(s / 64);
  }
  auto run = [](std::vector<std::pair<std::string, Attribute>> attrs,
                std::vector<const Tensor*> in) {
    return ReduceMeanOp(MakeNode("ReduceMean", attrs, in.size()), in);
  };
  ExpectClose(run({{"axes", Ints({2, 3})}}, {&x}), plane_means, 1e-6f, "spatial");
  ExpectClose(run({{"axes", Ints({-1, -2})}}, {&x}), plane_means, 1e-6f, "negative axes");
  Tensor flat = plane_means;
  flat.shape = {1, 16};
  ExpectClose(run({{"axes", Ints({2, 3})}, {"keepdims", Int(0)}}, {&x}), flat, 1e-6f, "keepdims 0");

  const Tensor y = Random({2, 3, 4}, 2);
  Tensor axis1({2, 1, 4}, std::vector<float>(8));
  for (int a = 0; a < 2; ++a)
    for (int c = 0; c < 4; ++c)
      axis1.data[a * 4 + c] =
          (y.data[a * 12 + c] + y.data[a * 12 + 4 + c] + y.data[a * 12 + 8 + c]) / 3.0f;
  ExpectClose(run({{"axes", Ints({1})}}, {&y}), axis1, 1e-6f, "axis 1");
  const Tensor axes_input = Values({1}, {1.0f});
  ExpectClose(run({}, {&y, &axes_input}), axis1, 1e-6f, "axes input");
  double total = 0;
  for (float v : y.data) total += v;
  const Tensor all = run({}, {&y});
  EXPECT_EQ(all.shape, (std::vector<int64_t>{1, 1, 1}));
  EXPECT_NEAR(all.data[0], total / 24, 1e-6);
  EXPECT_EQ(run({{"keepdims", Int(0)}}, {&y}).shape, std::vector<int64_t>{});
  const Tensor z = Random({2, 3, 4, 5}, 3);
  EXPECT_EQ(run({{"axes", Ints({0, 1})}}, {&z}).shape, (std::vector<int64_t>{1, 1, 4, 5}));
  EXPECT_EQ(ErrorOf([&] { run({{"axes", Ints({5})}}, {&z}); }), "diruv ONNX: axis out of range");
  EXPECT_EQ(ErrorOf([&] { run({{"axes", Ints({2, 7})}}, {&z}); }), "diruv ONNX: axis out of range");
}

}  // namespace
}  // namespace tavix::detail
