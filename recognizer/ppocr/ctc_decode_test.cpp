/*
 * Checks the decoder against small hand-made outputs: the collapsing and scoring rules, both ways
 * of locating a sample, and the error text for malformed input. Make builds the dense form; a test
 * that wants the ragged form fills in lengths and offsets afterwards. ErrorOf turns a thrown error
 * into a string so that failures can be listed in a table.
 */
#include "recognizer/ppocr/ctc_decode.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavix::detail {
namespace {

const std::vector<std::string> kVocab = {"", "x", "y", "a", "z", "b", " "};

CtcOutput Make(int batch, int steps, std::vector<int32_t> classes, std::vector<float> probs) {
  CtcOutput out;
  out.batch = batch;
  out.steps = steps;
  out.classes = std::move(classes);
  out.probs = std::move(probs);
  return out;
}

std::string ErrorOf(const CtcOutput& out, size_t sample) {
  try {
    DecodeCtc(out, sample, kVocab);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // An empty result means that decoding did not throw.
  return "";
}

TEST(DecodeCtcTest, DecodingTable) {
  struct Case {
    std::vector<int32_t> classes;
    std::vector<float> probs;
    std::string text;
    float score;
  };
  const Case cases[] = {
      // A blank between equal classes lets the class come out twice; repeats collapse.
      {{0, 3, 3, 0, 3, 5, 5}, {0, 0.9f, 0, 0, 0.6f, 0.3f, 0}, "aab", (0.9f + 0.6f + 0.3f) / 3},
      {{0, 0, 0}, {0, 0, 0}, "", 0.0f},
      {{6, 1}, {0.5f, 1.0f}, " x", 0.75f},
  };
  for (const Case& c : cases) {
    const int steps = int(c.classes.size());
    const DecodedText d = DecodeCtc(Make(1, steps, c.classes, c.probs), 0, kVocab);
    EXPECT_EQ(d.text, c.text);
    EXPECT_FLOAT_EQ(d.score, c.score);
  }
}

TEST(DecodeCtcTest, SecondSampleOfBatch) {
  // Sample 1 starts at 1 * 2 = 2 and so reads classes 2 and 4, "y" and "z", with mean (0.5 + 0.25)
  // / 2 = 0.375.
  const DecodedText d = DecodeCtc(Make(2, 2, {1, 0, 2, 4}, {1, 0, 0.5f, 0.25f}), 1, kVocab);
  EXPECT_EQ(d.text, "yz");
  EXPECT_FLOAT_EQ(d.score, 0.375f);
}

TEST(DecodeCtcTest, NoStepsNeedNoVocabularyCheck) {
  const DecodedText d = DecodeCtc(Make(1, 0, {}, {}), 0, kVocab);
  EXPECT_EQ(d.text, "");
  EXPECT_EQ(d.score, 0.0f);
}

TEST(DecodeCtcTest, RaggedSample) {
  // The step count of 0 is ignored once lengths is filled. Sample 1 takes two entries from offset
  // 2, classes 3 and 4.
  CtcOutput out = Make(2, 0, {1, 2, 3, 4}, {1, 1, 1, 1});
  out.lengths = {1, 2};
  out.offsets = {0, 2};
  EXPECT_EQ(DecodeCtc(out, 1, kVocab).text, "az");
}

TEST(DecodeCtcTest, ErrorTable) {
  // One length for a batch of two.
  CtcOutput ragged_sizes = Make(2, 0, {1, 2}, {1, 1});
  ragged_sizes.lengths = {1};
  ragged_sizes.offsets = {0, 1};
  // Offset 1 plus length 2 ends at 3, past the two entries.
  CtcOutput ragged_past = Make(1, 0, {1, 2}, {1, 1});
  ragged_past.lengths = {2};
  ragged_past.offsets = {1};
  CtcOutput ragged_negative = Make(1, 0, {1, 2}, {1, 1});
  ragged_negative.lengths = {1};
  ragged_negative.offsets = {-1};
  struct Case {
    const CtcOutput* out;
    size_t sample;
    std::string error;
  };
  // The vocabulary has seven entries, so 6 is the last valid class.
  const CtcOutput past_vocab = Make(1, 1, {7}, {1});
  const CtcOutput negative = Make(1, 1, {-1}, {1});
  // Sample 1 would need entries 3 to 5, but only four classes exist.
  const CtcOutput short_classes = Make(2, 3, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1});
  const CtcOutput short_probs = Make(1, 3, {1, 1, 1}, {1, 1});
  const Case cases[] = {
      {&past_vocab, 0, "diruv: dictionary vocab does not match recognition model"},
      {&negative, 0, "diruv: dictionary vocab does not match recognition model"},
      {&past_vocab, 1, "diruv: unexpected recognizer output"},
      {&short_classes, 1, "diruv: unexpected recognizer output"},
      {&short_probs, 0, "diruv: unexpected recognizer output"},
      {&ragged_sizes, 0, "diruv: invalid ragged recognizer output"},
      {&ragged_past, 0, "diruv: invalid ragged recognizer output"},
      {&ragged_negative, 0, "diruv: invalid ragged recognizer output"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(*c.out, c.sample), c.error) << c.error;
}

}  // namespace
}  // namespace tavix::detail
