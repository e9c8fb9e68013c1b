/*
 * Checks the character tables first and then the assembly of text that depends on them. The table
 * test pins sizes, end ranges and ordering, because InClass searches by halving and would miss
 * characters in a badly ordered table. The remaining tests build tokens by hand and cover both
 * kinds, text and class id, along with space detection and trimming.
 */
#include "recognizer/lite/engine/text_assembly.h"

#include <gtest/gtest.h>

#include "recognizer/lite/engine/unicode_tables.h"

namespace tavix::vesk {
namespace {

TEST(UnicodeTablesTest, CountsAndRows) {
  struct Case {
    const CodeRangeTable* table;
    size_t size;
    CodeRange first, last;
  };
  const Case cases[] = {{&LetterClass, 660, {65, 90}, {201552, 205743}},
                        {&SpaceClass, 10, {9, 13}, {12288, 12288}},
                        {&DigitClass, 83, {48, 57}, {130032, 130041}},
                        {&UpperClass, 651, {65, 90}, {127344, 127369}}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.table->size, c.size);
    EXPECT_EQ(c.table->ranges[0].first, c.first.first);
    EXPECT_EQ(c.table->ranges[0].last, c.first.last);
    EXPECT_EQ(c.table->ranges[c.size - 1].first, c.last.first);
    EXPECT_EQ(c.table->ranges[c.size - 1].last, c.last.last);
    // Strictly less after adding 1 means that neighbouring ranges neither overlap nor touch; two
    // touching ranges should have been one.
    for (size_t k = 1; k < c.size; ++k)
      ASSERT_LT(c.table->ranges[k - 1].last + 1, c.table->ranges[k].first);
  }
  // The Unicode 15.1 letters added by hand: CJK Extension I.
  EXPECT_TRUE(InClass(LetterClass, 0x2EBF0));
  EXPECT_TRUE(InClass(LetterClass, 0x2EE5D));
  EXPECT_FALSE(InClass(LetterClass, 0x2EE5E));
  // 28 is an information separator and counts as space; the zero-width space U+200B does not.
  EXPECT_TRUE(InClass(SpaceClass, 28));
  EXPECT_FALSE(InClass(SpaceClass, 0x200B));
  EXPECT_TRUE(InClass(UpperClass, 'A'));
  EXPECT_FALSE(InClass(UpperClass, 0x01C5));  // title case is not upper case
  EXPECT_TRUE(InClass(DigitClass, 0x0663));
}

RecToken Text(std::u32string t) { return RecToken{0.0, true, 0, std::move(t)}; }
RecToken Id(int64_t id) { return RecToken{0.0, false, id, {}}; }

// Goes through LoadVocab rather than filling the fields by hand, because the tests also need the
// space class and the multi-code-point flag that are set from the entries.
LiteVocab Vocab(const std::string& chars_json) {
  LiteVocab v;
  LoadVocab(v, "{\"blank\": 0, \"chars\": " + chars_json + "}");
  return v;
}

TEST(TextAssemblyTest, TextTokensGetNormalisedSpacing) {
  const LiteVocab none;
  EXPECT_EQ(TokensToText({Text(U" "), Text(U" "), Text(U"a"), Text(U"\u3000"), Text(U"b")}, none),
            "a b");
  // Words are split after all tokens are joined: the no-break spaces inside the first token
  // separate x and y, and its trailing space separates y from z.
  EXPECT_EQ(TokensToText({Text(U"x\u00A0\u00A0y "), Text(U"z")}, none), "x y z");
  EXPECT_EQ(TokensToText({}, none), "");
}

TEST(TextAssemblyTest, ClassIds) {
  const LiteVocab v = Vocab("[\"a\", \" \", \"b\"]");
  EXPECT_EQ(TokensToText({Id(1), Id(2), Id(2), Id(3)}, v), "a  b");  // spaces stay as recognised
  // Only 3 lies within the valid ids 1..3.
  EXPECT_EQ(DecodeClassIds(v, {0, -1, 4, 3}), "b");
  EXPECT_EQ(DecodeClassIds(v, {}), "");
  // After C++ and JSON unescaping the first entry is "\alpha" with one backslash.
  const LiteVocab multi = Vocab("[\"\\\\alpha\", \"x\", \"1\", \"(\", \"\\\\b\"]");
  EXPECT_EQ(DecodeClassIds(multi, {1, 2}), "\\alpha x");
  EXPECT_EQ(DecodeClassIds(multi, {1, 3}), "\\alpha1");
  EXPECT_EQ(DecodeClassIds(multi, {1, 4}), "\\alpha(");
  // "\b" has only two code points, too few to count as a command, so no space is added before x.
  EXPECT_EQ(DecodeClassIds(multi, {5, 2}), "\\bx");
}

TEST(TextAssemblyTest, SpaceTokensAndTrimming) {
  const LiteVocab v = Vocab("[\"a\", \" \"]");
  EXPECT_TRUE(IsSpaceToken(Id(2), v));
  EXPECT_FALSE(IsSpaceToken(Id(1), v));
  EXPECT_TRUE(IsSpaceToken(Text(U"\u3000 "), v));
  EXPECT_FALSE(IsSpaceToken(Text(U" a"), v));
  // An empty text token is not a space.
  EXPECT_FALSE(IsSpaceToken(Text(U""), v));
  EXPECT_EQ(TrimSpaces(U" \u3000ab c\t"), U"ab c");
  EXPECT_EQ(TrimSpaces(U" \n "), U"");
}

}  // namespace
}  // namespace tavix::vesk
