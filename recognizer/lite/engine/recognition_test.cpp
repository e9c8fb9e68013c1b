/*
 * Exercises the steps of line recognition one by one on small hand-worked inputs: bucket settings,
 * grouping by width, greedy decoding, the mean score, batch padding and the cutting out of a line
 * image. Nets are not needed, since the one call to RecognizeLines has no boxes. Most
 * floating-point results are compared for exact equality, so a change in the order or grouping of
 * arithmetic in the tested code can fail a test even when the result is nearly the same.
 */
#include "recognizer/lite/engine/recognition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recognizer/lite/lite_switches.h"

namespace tavix::vesk {
namespace {

// The cap of 64 equals the default lines setting, so the tests below meet the default limits
// unless they pass a cap themselves.
std::vector<std::vector<int>> BucketsOfWidths(const std::vector<int>& widths) {
  return WidthBuckets(widths, 64);
}

TEST(LiteRecognitionTest, BucketSettingsParse) {
  const LiteBucketSettings all = ParseLiteBuckets("1.5,8,1000");
  EXPECT_EQ(all.ratio, 1.5);
  EXPECT_EQ(all.lines, 8.0);
  EXPECT_EQ(all.budget, 1000.0);
  // Scanning stops at the first field that does not parse; the rest keep their defaults.
  const LiteBucketSettings two = ParseLiteBuckets("2,x,5");
  EXPECT_EQ(two.ratio, 2.0);
  EXPECT_EQ(two.lines, 64.0);
  EXPECT_EQ(two.budget, 40960.0);
  const LiteBucketSettings none = ParseLiteBuckets("");
  EXPECT_EQ(none.ratio, 1.3);
  EXPECT_EQ(none.lines, 64.0);
  EXPECT_EQ(none.budget, 40960.0);
  // A semicolon does not separate fields: 1.1 is taken, scanning stops there, and the 3 never
  // reaches lines.
  const LiteBucketSettings semicolon = ParseLiteBuckets("1.1;3");
  EXPECT_EQ(semicolon.ratio, 1.1);
  EXPECT_EQ(semicolon.lines, 64.0);
}

// The expected groups are worked out from the default ratio 1.3 and budget 40960, so the test is
// skipped when the switch overrides them.
TEST(LiteRecognitionTest, WidthBucketsByRatioBudgetAndLines) {
  if (LiteSwitchValue(detail::kernels::switches::kLiteBucket))
    GTEST_SKIP() << "DIRUV_LITE_BUCKET is set";
  // The limit is inclusive: 100 * 1.3 = 130 still fits with the narrowest line, while 131 in the
  // next case opens a second bucket. Buckets run from narrow to wide and hold indexes into the
  // input, not widths.
  EXPECT_EQ(BucketsOfWidths({100, 120, 130}), (std::vector<std::vector<int>>{{0, 1, 2}}));
  EXPECT_EQ(BucketsOfWidths({131, 100, 120, 130}), (std::vector<std::vector<int>>{{1, 2, 3}, {0}}));
  // 83 is far more than 1.3 times 10, yet both share a bucket: very narrow lines are not split by
  // the plain ratio.
  EXPECT_EQ(BucketsOfWidths({83, 10}), (std::vector<std::vector<int>>{{1, 0}}));
  // Stable: equal widths keep their order.
  EXPECT_EQ(BucketsOfWidths({70, 50, 70}), (std::vector<std::vector<int>>{{1, 0, 2}}));
  // The budget splits here: 40 lines of 1000 columns make 40000, and a 41st would make 41000, over
  // 40960.
  const std::vector<std::vector<int>> wide = BucketsOfWidths(std::vector<int>(50, 1000));
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].size(), 40u);
  EXPECT_EQ(wide[1].size(), 10u);
  EXPECT_EQ(wide[1].front(), 40);
  // All 70 lines of 500 columns would make only 35000, within the budget, so it is the cap of 64
  // lines that splits them.
  const std::vector<std::vector<int>> many = BucketsOfWidths(std::vector<int>(70, 500));
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0].size(), 64u);
  EXPECT_EQ(many[1].size(), 6u);
  EXPECT_EQ(WidthBuckets(std::vector<int>(5, 100), 2).size(), 3u);
  EXPECT_TRUE(BucketsOfWidths({}).empty());
}

TEST(LiteRecognitionTest, GreedyDecodingCollapsesRepeatsAndBlanks) {
  // Step 1 emits 5, step 2 repeats it and is dropped, and the blank at step 3 lets step 4 emit 5
  // again. A run keeps the probability of its first step, so 0.8 is kept and 0.1 ignored.
  const int64_t ids[] = {0, 5, 5, 0, 5, 7, 7};
  const float probs[] = {0.9f, 0.8f, 0.1f, 0.9f, 0.6f, 0.7f, 0.2f};
  const GreedyLine line = GreedyDecode(ids, probs, 7, 4.0, 0.5, 10.0, nullptr);
  EXPECT_EQ(line.ids, (std::vector<int64_t>{5, 5, 7}));
  EXPECT_EQ(line.emitted, (std::vector<float>{0.8f, 0.6f, 0.7f}));
  ASSERT_EQ(line.tokens.size(), 3u);
  // The steps that emitted. Step 1 lands at ((1 + 0.5) * 4) * 0.5 + 10 = 13, step 4 at 19 and step
  // 5 at 21.
  const double steps[] = {1, 4, 5};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(line.tokens[k].is_text);
    EXPECT_EQ(line.tokens[k].class_id, line.ids[k]);
    EXPECT_EQ(line.tokens[k].x, ((steps[k] + 0.5) * 4.0) * 0.5 + 10.0);
  }
  // Only the first `length` steps count.
  EXPECT_EQ(GreedyDecode(ids, probs, 3, 4.0, 0.5, 10.0, nullptr).ids, (std::vector<int64_t>{5}));

  LiteVocab vocab;
  vocab.codepoints = {U"a", U"b"};
  vocab.chars = {"a", "b"};
  // Class k stands for entry k - 1, so 1 is "a" and 2 is "b". 3 lies past the two entries and -1
  // below them, so both are skipped; "b" comes from step 3, hence its column 3.5.
  const int64_t text_ids[] = {1, 3, 0, 2, -1};
  const float text_probs[] = {0.5f, 0.5f, 0.5f, 0.25f, 0.5f};
  const GreedyLine text = GreedyDecode(text_ids, text_probs, 5, 1.0, 1.0, 0.0, &vocab);
  EXPECT_EQ(text.ids, (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(text.tokens.size(), 2u);
  EXPECT_TRUE(text.tokens[0].is_text);
  EXPECT_EQ(text.tokens[0].class_id, 0);
  EXPECT_EQ(text.tokens[0].text, U"a");
  EXPECT_EQ(text.tokens[1].text, U"b");
  EXPECT_EQ(text.tokens[1].x, 3.5);
}

TEST(LiteRecognitionTest, MeanIsThePairwiseSumOverTheCount) {
  // These values and their sum 1.5 are exact in binary, so only the division rounds.
  const float values[] = {0.25f, 0.5f, 0.75f};
  EXPECT_EQ(MeanOf(values, 3), 1.5f / 3.0f);
  const float low[] = {0.49f, 0.49f};
  EXPECT_LT(MeanOf(low, 2), 0.5f);
}

TEST(LiteRecognitionTest, BatchIsPaddedToEightColumnsWithZeros) {
  LineImage a;
  a.width = 9;
  a.pixels.assign(2 * 9, 1.0f);
  LineImage b;
  b.width = 3;
  b.pixels = {1, 2, 3, 4, 5, 6};
  std::vector<float> batch;
  std::vector<int64_t> widths;
  int padded = 0;
  // The index list sets the order in the batch, so b comes first. The widest line, 9, is rounded
  // up to 16 columns, while widths keeps the unpadded 3 and 9.
  AssembleRecBatch({a, b}, {1, 0}, 2, batch, widths, padded);
  EXPECT_EQ(padded, 16);
  EXPECT_EQ(widths, (std::vector<int64_t>{3, 9}));
  ASSERT_EQ(batch.size(), 2u * 2 * 16);
  EXPECT_EQ(std::vector<float>(batch.begin(), batch.begin() + 4), (std::vector<float>{1, 2, 3, 0}));
  // The second row of b starts at 16, the padded width, not at its own width of 3.
  EXPECT_EQ(std::vector<float>(batch.begin() + 16, batch.begin() + 20),
            (std::vector<float>{4, 5, 6, 0}));
  for (int y = 0; y < 2; ++y) {
    // Image a is second in the batch, so its rows follow the two rows of b.
    const float* row = batch.data() + (2 + y) * 16;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(row[x], x < 9 ? 1.0f : 0.0f) << y << " " << x;
  }
  // The outputs still hold the previous batch here; an empty index list has to clear them.
  AssembleRecBatch({a}, {}, 2, batch, widths, padded);
  EXPECT_EQ(padded, 0);
  EXPECT_TRUE(batch.empty());
}

TEST(LiteRecognitionTest, LineImageMarginsClampsAndWhiteOutside) {
  // A black page of 40 x 20; a box 10 high gets margins of 3 columns and 2 rows.
  const std::vector<uint8_t> black(40 * 20, 0);
  DetBox box;
  box.x0 = 10;
  box.y0 = 5;
  box.x1 = 30;
  box.y1 = 15;
  // Crop 26 x 14 scaled to height 14 keeps its width.
  LineImage same = PrepareLineImage(black, 40, 20, box, 14);
  EXPECT_EQ(same.width, 26);
  ASSERT_EQ(same.pixels.size(), 26u * 14);
  for (float v : same.pixels) EXPECT_EQ(v, 1.0f);
  // Half of the crop outside the page on the left: white there, so 0 after inversion.
  box.x0 = -13;
  box.x1 = 7;
  LineImage outside = PrepareLineImage(black, 40, 20, box, 14);
  ASSERT_EQ(outside.width, 26);
  // With its margin the crop starts at page column -16, so output columns 0 to 15 are off the page
  // and 16 to 25 show black.
  EXPECT_EQ(outside.pixels[0], 0.0f);
  EXPECT_EQ(outside.pixels[15], 0.0f);
  EXPECT_EQ(outside.pixels[16], 1.0f);
  EXPECT_EQ(outside.pixels[25], 1.0f);
  // Extreme aspect ratios: at least 8, at most 4096 columns.
  DetBox tall;
  // Zero width is allowed: the margins come from the height of 20, 6 columns and 4 rows on each
  // side.
  tall.x0 = 5;
  tall.y0 = 0;
  tall.x1 = 5;
  tall.y1 = 20;
  EXPECT_EQ(PrepareLineImage(black, 40, 20, tall, 16).width, 8);  // 12 x 28 -> 7 columns
  DetBox flat;
  flat.x0 = 0;
  flat.y0 = 10;
  flat.x1 = 40000;
  flat.y1 = 10;  // height 0 counts as 1: margins 0.3 and 0.2, rounded outward
  const LineImage long_line = PrepareLineImage(black, 40, 20, flat, 32);
  // The crop is about 40002 x 2, and scaling it to 32 rows would give over 600000 columns without
  // the clamp.
  EXPECT_EQ(long_line.width, 4096);
  EXPECT_EQ(long_line.pixels.size(), 4096u * 32);
}

TEST(LiteRecognitionTest, NoBoxesRunsNoNet) {
  const RecognitionModels none;  // null nets: running one would crash
  EXPECT_TRUE(RecognizeLines(none, std::vector<uint8_t>(16, 0), 4, 4, {}).empty());
}

}  // namespace
}  // namespace tavix::vesk
