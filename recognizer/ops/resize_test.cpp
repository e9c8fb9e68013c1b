#include "recognizer/ops/resize.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ops/op_test_util.h"

namespace tavix::detail {
namespace {

using namespace testing;

struct Modes {
  const char* mode;
  const char* transform;
  const char* nearest;
};

// Output element by element from the coordinate rules, in double where it does not matter.
Tensor Naive(const Tensor& x, int64_t oh, int64_t ow, float sh, float sw, const Modes& m) {
  const int64_t N = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
  Tensor out({N, C, oh, ow}, std::vector<float>(N * C * oh * ow));
  const std::string transform = m.transform;
  auto src = [&](int64_t o, int64_t in, int64_t on, float s) -> float {
    if (transform == "align_corners")
      return on == 1 ? 0.0f : float(in - 1) * float(o) / float(on - 1);
    if (transform == "asymmetric") return float(o) / s;
    return (float(o) + 0.5f) / s - 0.5f;
  };
  auto cl = [](int64_t v, int64_t n) { return std::min(std::max<int64_t>(v, 0), n - 1); };
  for (int64_t p = 0; p < N * C; ++p)
    for (int64_t y = 0; y < oh; ++y)
      for (int64_t xx = 0; xx < ow; ++xx) {
        const float sy = src(y, H, oh, sh), sx = src(xx, W, ow, sw);
        const float* plane = x.data.data() + p * H * W;
        float v;
        if (std::string(m.mode) == "nearest") {
          const bool fl = std::string(m.nearest) == "floor";
          const int64_t ry = cl(int64_t(fl ? std::floor(sy) : std::floor(sy + 0.5f)), H);
          const int64_t rx = cl(int64_t(fl ? std::floor(sx) : std::floor(sx + 0.5f)), W);
          v = plane[ry * W + rx];
        } else {
          const float y0 = std::floor(sy), x0 = std::floor(sx), fy = sy - y0, fx = sx - x0;
          const int64_t a = cl(int64_t(y0), H), b = cl(int64_t(y0) + 1, H);
          const int64_t c = cl(int64_t(x0), W), d = cl(int64_t(x0) + 1, W);
          v = (fx * plane[a * W + d] + (1 - fx) * plane[a * W + c]) * (1 - fy) +
              (fx * plane[b * W + d] + (1 - fx) * plane[b * W + c]) * fy;
        }
        out.data[((p * oh) + y) * ow + xx] = v;
      }
  return out;
}

TEST(ResizeTest, CoordinateModesAndReplication) {
  const Modes modes[] = {{"nearest", "asymmetric", "floor"},
                         {"nearest", "half_pixel", "round_prefer_floor"},
                         {"nearest", "align_corners", "round_prefer_floor"},
                         {"linear", "half_pixel", ""},
                         {"linear", "align_corners", ""},
                         {"linear", "asymmetric", ""}};
  struct Size {
    float sh, sw;
  };
  const Size scales[] = {{2, 2}, {1.5f, 1.5f}, {3, 2}, {0.5f, 1}};
  const Tensor x = Random({1, 3, 10, 12}, 1);
  for (const Modes& m : modes) {
    for (const Size& s : scales) {
      const Tensor sc = Values({4}, {1, 1, s.sh, s.sw});
      const Node node = MakeNode("Resize",
                                 {{"mode", Str(m.mode)},
                                  {"coordinate_transformation_mode", Str(m.transform)},
                                  {"nearest_mode", Str(m.nearest)}},
                                 3);
      const int64_t oh = int64_t(std::floor(10 * s.sh)), ow = int64_t(std::floor(12 * s.sw));
      ExpectClose(ResizeOp(node, {&x, nullptr, &sc}), Naive(x, oh, ow, s.sh, s.sw, m), 1e-6f,
                  std::string(m.mode) + " " + m.transform + " " + std::to_string(s.sh));
    }
  }
  // Sizes override scales; align_corners with an output of 1 reads index 0.
  const Tensor sizes = Values({4}, {1, 3, 1, 1});
  const Tensor ignored = Values({4}, {1, 1, 2, 2});
  const Node align = MakeNode(
      "Resize", {{"mode", Str("linear")}, {"coordinate_transformation_mode", Str("align_corners")}},
      4);
  const Tensor one = ResizeOp(align, {&x, nullptr, &ignored, &sizes});
  ASSERT_EQ(one.shape, (std::vector<int64_t>{1, 3, 1, 1}));
  EXPECT_EQ(one.data[1], x.data[120]);
  const Tensor replicated = ResizeOp(
      MakeNode(
          "Resize",
          {{"coordinate_transformation_mode", Str("asymmetric")}, {"nearest_mode", Str("floor")}},
          3),
      {&x, nullptr, &ignored});
  EXPECT_EQ(replicated.data[5 * 24 + 7], x.data[2 * 12 + 3]);
}

TEST(ResizeTest, NearestResizeAddEqualsResizeThenAdd) {
  const Tensor x = Random({2, 8, 5, 6}, 1), s = Random({2, 8, 10, 12}, 2);
  const Tensor scales = Values({4}, {1, 1, 2, 2}), sizes = Values({4}, {2, 8, 10, 12});
  const std::vector<std::pair<std::string, Attribute>> nearest = {
      {"coordinate_transformation_mode", Str("asymmetric")}, {"nearest_mode", Str("floor")}};
  for (const std::vector<std::pair<std::string, Attribute>>& attrs :
       {nearest, std::vector<std::pair<std::string, Attribute>>{}}) {
    Tensor want = ResizeOp(MakeNode("Resize", attrs, 3), {&x, nullptr, &scales});
    for (size_t i = 0; i < want.data.size(); ++i) want.data[i] += s.data[i];
    for (Backend backend : {Backend::Cpu, Backend::Hybrid}) {
      ExpectClose(FusedNearestResizeAddOp(MakeNode("FusedNearestResizeAdd", attrs, 4),
                                          {&x, nullptr, &scales, &s}, backend),
                  want, 0.0f, "scales");
    }
    ExpectClose(FusedNearestResizeAddOp(MakeNode("FusedNearestResizeAdd", attrs, 5),
                                        {&x, nullptr, nullptr, &sizes, &s}, Backend::Cpu),
                want, 0.0f, "sizes");
  }
  const Tensor s_wide = Random({2, 8, 10, 13}, 3);
  EXPECT_EQ(ErrorOf([&] {
              FusedNearestResizeAddOp(MakeNode("FusedNearestResizeAdd", nearest, 4),
                                      {&x, nullptr, &scales, &s_wide}, Backend::Cpu);
            }),
            "diruv ONNX: FusedNearestResizeAdd shape");
}

TEST(ResizeTest, ErrorTexts) {
  const Tensor x = Random({1, 2, 4, 4}, 1), x3 = Random({2, 4, 4}, 2);
  const Tensor three = Values({3}, {1, 1, 2}), neg = Values({4}, {1, 1, -2, 2});
  const Tensor nan = Values({4}, {1, 1, std::nanf(""), 2}), sizes2 = Values({2}, {8, 8});
  const Tensor huge = Values({4}, {1, 1, 70000, 70000});
  struct Case {
    const char* name;
    const Tensor* x;
    std::vector<const Tensor*> rest;
    const char* message;
  };
  const Case cases[] = {
      {"rank", &x3, {nullptr, &three}, "diruv ONNX: Resize needs NCHW"},
      {"missing", &x, {nullptr}, "diruv ONNX: Resize sizes/scales missing"},
      {"short scales", &x, {nullptr, &three}, "diruv ONNX: Resize sizes/scales invalid"},
      {"negative scale", &x, {nullptr, &neg}, "diruv ONNX: Resize sizes/scales invalid"},
      {"nan scale", &x, {nullptr, &nan}, "diruv ONNX: Resize sizes/scales invalid"},
      {"short sizes", &x, {nullptr, nullptr, &sizes2}, "diruv ONNX: Resize sizes/scales invalid"},
      {"2^31 values", &x, {nullptr, &huge}, "diruv ONNX: invalid tensor shape"},
  };
  for (const Case& c : cases) {
    std::vector<const Tensor*> in = {c.x};
    in.insert(in.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(ErrorOf([&] { ResizeOp(MakeNode("Resize", {}, in.size()), in); }), c.message)
        << c.name;
  }
}

}  // namespace
}  // namespace tavix::detail
