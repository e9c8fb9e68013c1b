/*
 * Runs the recogniser on small generated graphs whose right answers are known beforehand.
 * RecFixture supplies a working graph, and a test changes a few of its fields to get a broken or
 * differently sized one. Line draws pixel rows in which a glyph number is also the class expected
 * at that step, so inputs and results compare directly in float and in int8.
 */
#include "recognizer/lite/nets/rec_net.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "recognizer/lite/kernels/kernel_test_util.h"
#include "recognizer/lite/nets/lite_fixtures.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

namespace ot = onnx_test;
using kernel_test::Random;

using lite_fixtures::RecFixture;

// Lines of 4 rows: one 4 x 4 patch per glyph, 0 for a blank patch.
std::vector<float> Line(const std::vector<int>& glyphs) {
  // Glyph g lights column g - 1 of its patch in all four rows, so glyphs must stay within 1 to 4.
  // For {1, 3} the width is 8 and glyph 3 sets column 4 + 3 - 1 = 6.
  const int width = 4 * static_cast<int>(glyphs.size());
  std::vector<float> line(4 * width, 0.0f);
  for (size_t t = 0; t < glyphs.size(); ++t) {
    if (glyphs[t] == 0) continue;
    for (int j = 0; j < 4; ++j) line[j * width + 4 * t + glyphs[t] - 1] = 1.0f;
  }
  return line;
}

// Returns the message of a failed construction, or an empty string when the net builds.
std::string BuildError(const RecFixture& f) {
  try {
    RecNet net(f.Model(), 1);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(LiteRecNetTest, BuildErrors) {
  struct Case {
    const char* what;
    RecFixture f;
    std::string error;
  };
  RecFixture no_bn;
  no_bn.batch_norm = false;
  // One Conv too many breaks the count rule, as (8 - 2) % 5 is not 0.
  RecFixture eight;
  eight.extra_convs = 1;
  RecFixture six;
  // The count check passes here, so the failure has to come from the first supposed depthwise
  // kernel.
  six.blocks = 0;
  six.extra_convs = 5;  // 7 Convs again but of the wrong shapes
  RecFixture taps;
  taps.dw_taps = 7;
  RecFixture narrow_head;
  narrow_head.head_inputs = 16;
  RecFixture missing;
  missing.drop_head_bias = true;
  // Messages are compared whole, which tells the failing checks apart. The sound case shows that
  // the unchanged fixture builds, so the other failures come from the altered field.
  const Case cases[] = {
      {"no BatchNormalization", no_bn, "vesk rec: unexpected graph layout"},
      {"eight Convs", eight, "vesk rec: unexpected graph layout"},
      {"1x1 Convs where a block's depthwise belongs", six, "vesk rec: dw kernel != 9"},
      {"depthwise of 7 taps", taps, "vesk rec: dw kernel != 9"},
      {"head wider than the channels", narrow_head, "vesk rec: unexpected graph layout"},
      {"missing head bias", missing, "vesk rec: missing initializer head_b"},
      {"sound", RecFixture(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildError(c.f), c.error) << c.what;
}

TEST(LiteRecNetTest, GlyphsGiveTheirClasses) {
  const RecNet net(RecFixture().Model(), 3);
  const std::vector<int> glyphs = {1, 0, 3, 4, 2, 2, 0, 1};
  const int T = static_cast<int>(glyphs.size()), width = 4 * T;
  std::vector<float> lines = Line(glyphs);
  const std::vector<float> second = Line({4, 3, 2, 1, 0, 0, 0, 0});
  lines.insert(lines.end(), second.begin(), second.end());
  const std::vector<float> third(4 * width, 0.0f);
  lines.insert(lines.end(), third.begin(), third.end());
  // Line 1 has 10 pixels of content (3 steps), line 2 none, line 0 more than the width.
  const std::vector<int64_t> widths = {width + 5, 10, 0};
  // Filled with -1 so that the zeros expected further down must have been written by Run.
  std::vector<int64_t> classes(3 * T, -1), steps(3, -1);
  std::vector<float> probs(3 * T, -1.0f);
  net.Run(lines.data(), 3, 4, width, widths.data(), classes.data(), probs.data(), steps.data());
  // With 4-pixel patches, 37 pixels give 10 steps cut to T = 8, 10 pixels give 3, and 0 gives
  // none.
  EXPECT_EQ(steps, (std::vector<int64_t>{T, 3, 0}));
  for (int t = 0; t < T; ++t) {
    // Read as a softmax, a blank step that leads four classes by 1 gets e / (e + 4), about 0.405,
    // hence the low bound of 0.4 below.
    EXPECT_EQ(classes[t], glyphs[t]) << t;
    // A glyph's class wins by 6 logits; a blank step by only 1 over the four glyph classes.
    EXPECT_GT(probs[t], glyphs[t] != 0 ? 0.95f : 0.4f);
    EXPECT_LE(probs[t], 1.0f);
  }
  // The fourth glyph of this line is drawn too, but it lies beyond the 10 pixels and must not be
  // reported.
  EXPECT_EQ(std::vector<int64_t>(classes.begin() + T, classes.begin() + T + 3),
            (std::vector<int64_t>{4, 3, 2}));
  for (int t = T + 3; t < 3 * T; ++t) {
    EXPECT_EQ(classes[t], 0);
    EXPECT_EQ(probs[t], 0.0f);
  }
  EXPECT_STREQ(net.backend_label().c_str(), net.kernel_table()->name);
  EXPECT_THROW(
      net.Run(lines.data(), 1, 5, width, widths.data(), classes.data(), probs.data(), steps.data()),
      std::runtime_error);
}

TEST(LiteRecNetTest, Int8GivesTheSameClasses) {
  for (const char* mode : {"head", "1", "all"}) {
    setenv("DIRUV_VESK_INT8", mode, 1);
    const RecNet net(RecFixture().Model(), 2);
    // Cleared right after construction: the net has chosen its int8 paths by then, and later tests
    // start without the switch.
    unsetenv("DIRUV_VESK_INT8");
    const std::string suffix = std::string(mode) == "head" ? "(head)" : "(all)";
    const std::string& label = net.backend_label();
    EXPECT_EQ(label, std::string(net.kernel_table()->name) + "+" + LiteInt8IsaName() + suffix);
    const std::vector<int> glyphs = {3, 1, 0, 2, 4};
    const std::vector<float> line = Line(glyphs);
    const int64_t width = 20;
    std::vector<int64_t> classes(5), steps(1);
    std::vector<float> probs(5);
    net.Run(line.data(), 1, 4, 20, &width, classes.data(), probs.data(), steps.data());
    EXPECT_EQ(classes, (std::vector<int64_t>{3, 1, 0, 2, 4})) << mode;
  }
}

// A model of C = 48 runs where the block divides it and is refused where it does not.
TEST(LiteRecNetTest, ChannelsMustFillWholeBlocks) {
  RecFixture f;
  // Both fields change together, since Build refuses a head whose input width differs from C.
  f.C = 48;
  f.head_inputs = 48;
  const RecNet net(f.Model(), 1);
  const std::vector<float> line = Line({1, 2});
  const int64_t width = 8;
  std::vector<int64_t> classes(2), steps(1);
  std::vector<float> probs(2);
  // A block of 16 divides 48 and runs; one of 32 does not. The net builds in both cases, and the
  // refusal comes from Run.
  if (48 % net.kernel_table()->block == 0) {
    net.Run(line.data(), 1, 4, 8, &width, classes.data(), probs.data(), steps.data());
    EXPECT_EQ(classes, (std::vector<int64_t>{1, 2}));
  } else {
    try {
      net.Run(line.data(), 1, 4, 8, &width, classes.data(), probs.data(), steps.data());
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "vesk rec: unsupported input height/channels");
    }
  }
}

}  // namespace
}  // namespace tavix::vesk
