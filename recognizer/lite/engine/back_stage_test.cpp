#include "recognizer/lite/engine/back_stage.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::vesk {
namespace {

// Vocabulary a, b, c, space: classes 1..3 letters, class 4 the space.
LiteVocab BackVocab() {
  LiteVocab v;
  v.chars = {"a", "b", "c", " "};
  v.codepoints = {U"a", U"b", U"c", U" "};
  v.space_class = 4;
  return v;
}

RecToken ClassToken(double x, int64_t id) {
  RecToken t;
  t.x = x;
  t.class_id = id;
  return t;
}

DetBox BackBox(float x0, float y0, float x1, float y1) {
  DetBox b;
  b.x0 = x0, b.y0 = y0, b.x1 = x1, b.y1 = y1;
  return b;
}

TEST(LiteBackStageTest, RoundingThroughText) {
  EXPECT_EQ(RoundThroughText(0.91236, 4), 0.9124);
  EXPECT_EQ(RoundThroughText(12.34, 1), 12.3);
  EXPECT_EQ(RoundThroughText(-0.04, 1), -0.0);
}

TEST(LiteBackStageTest, WordsFarApartBecomeTwoPieces) {
  const LiteVocab vocab = BackVocab();
  const DetBox box = BackBox(0, 0, 100, 10);
  // a b at 10 and 15, then a space, then c at 15 + 35 (3.5 line heights).
  const std::vector<RecToken> tokens = {ClassToken(10, 1), ClassToken(15, 2), ClassToken(30, 4),
                                        ClassToken(50, 3)};
  const std::vector<LinePiece> pieces = SplitLine(box, tokens, 3.0, {}, vocab);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, "ab");
  EXPECT_FLOAT_EQ(pieces[0].x0, 10 - 3.5f);
  EXPECT_FLOAT_EQ(pieces[0].x1, 15 + 3.5f);
  EXPECT_EQ(pieces[0].tokens.size(), 3u);  // the space stays with the first segment
  EXPECT_EQ(pieces[1].text, "c");
  EXPECT_FLOAT_EQ(pieces[1].x0, 50 - 3.5f);
  // Never beyond the line's box.
  const std::vector<LinePiece> edge = SplitLine(BackBox(8, 0, 52, 10), tokens, 3.0, {}, vocab);
  ASSERT_EQ(edge.size(), 2u);
  EXPECT_EQ(edge[0].x0, 8.0f);
  EXPECT_EQ(edge[1].x1, 52.0f);
  // Closer words stay one piece, leading and trailing spaces kept.
  const std::vector<RecToken> near = {ClassToken(2, 4), ClassToken(10, 1), ClassToken(35, 2),
                                      ClassToken(40, 4)};
  const std::vector<LinePiece> whole = SplitLine(box, near, 3.0, {}, vocab);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].x0, 0.0f);
  EXPECT_EQ(whole[0].x1, 100.0f);
  EXPECT_EQ(whole[0].text, " ab ");
  // A gap between the two letters cuts there.
  EXPECT_EQ(SplitLine(box, near, 3.0, {20.0}, vocab).size(), 2u);
}

TEST(LiteBackStageTest, ColumnGapsNeedThreeAlignedLines) {
  const LiteVocab vocab = BackVocab();
  // Line 0 (height 10) has letters at 10 and 30: 2 line heights apart. Other lines end near
  // 10 + 3.5 or start near 30 - 3.5.
  std::vector<DetBox> boxes = {BackBox(0, 0, 40, 10), BackBox(0, 20, 13, 30),
                               BackBox(27, 40, 60, 50), BackBox(0, 60, 14, 70),
                               BackBox(100, 80, 120, 90)};
  std::vector<RecResult> results(boxes.size());
  results[0].tokens = {ClassToken(10, 1), ClassToken(30, 2)};
  std::vector<std::vector<double>> gaps = FindColumnGaps(boxes, results, vocab);
  ASSERT_EQ(gaps.size(), 5u);
  EXPECT_EQ(gaps[0], std::vector<double>{20.0});
  for (size_t k = 1; k < 5; ++k) EXPECT_TRUE(gaps[k].empty());
  boxes[3] = BackBox(0, 60, 20, 70);  // now only two aligned lines
  gaps = FindColumnGaps(boxes, results, vocab);
  EXPECT_TRUE(gaps[0].empty());
}

TEST(LiteBackStageTest, NoBoxesNoLines) {
  const LiteVocab vocab = BackVocab();
  RecognitionModels models;
  models.vocab = &vocab;
  Front front;
  front.width = 10, front.height = 10;
  front.gray.assign(100, 255);
  BackTimes times;
  times.rec_ms = -1;
  EXPECT_TRUE(RunBack(models, nullptr, true, front, &times).empty());
  EXPECT_GE(times.rec_ms, 0.0);
}

}  // namespace
}  // namespace tavix::vesk
