/*
 * Checks integer narrowing, the strict typed reads, map lookup, copying and codec round trips,
 * including bytes the decoder must refuse. Several tests share one nested sample and rely on its
 * shape, so editing the sample can mean editing their expectations.
 */
#include "ui/engine/channel_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvalet::ui {
namespace {

using Type = ChannelValue::Type;

TEST(ChannelValue, IntegersTakeTheNarrowestWidth) {
  // Each 32-bit limit appears with its neighbour just outside, which pins both inclusive bounds.
  struct Case {
    qint64 input;
    Type type;
  } cases[] = {
      {0, Type::Int32},
      {-1, Type::Int32},
      {std::numeric_limits<qint32>::max(), Type::Int32},
      {std::numeric_limits<qint32>::min(), Type::Int32},
      {qint64(std::numeric_limits<qint32>::max()) + 1, Type::Int64},
      {qint64(std::numeric_limits<qint32>::min()) - 1, Type::Int64},
      {std::numeric_limits<qint64>::max(), Type::Int64},
  };
  for (const Case& c : cases) {
    ChannelValue value(c.input);
    EXPECT_EQ(value.type(), c.type) << c.input;
    EXPECT_EQ(value.asInt64(), c.input);
  }
}

TEST(ChannelValue, ASixtyFourBitValueIsNoThirtyTwoBitArgument) {
  ChannelValue wide(qint64(1) << 40);
  EXPECT_FALSE(wide.asInt32().has_value());
  EXPECT_EQ(wide.asInt64(), qint64(1) << 40);
  ChannelValue narrow(qint32(7));
  EXPECT_EQ(narrow.asInt32(), 7);
  // No accessor converts between kinds: a bool is no integer, an integer no double.
  EXPECT_FALSE(ChannelValue(true).asInt32().has_value());
  EXPECT_FALSE(ChannelValue(qint32(1)).asBool().has_value());
  EXPECT_FALSE(ChannelValue(qint32(1)).asDouble().has_value());
}

// Nests a map in a list in a map. When encoded, the tag of 2.5 lands at offset 27, so four zeros
// bring its payload to offset 32 and the padding is tested away from the buffer start.
ChannelValue sample() {
  ChannelValue::Map inner{{"n", ChannelValue(qint64(1) << 33)}, {"t", "文字"}};
  // The byte array gets an explicit length because its first byte is zero and would end a C
  // string. The inner map must stay at index 6 for the lookup test.
  ChannelValue::List list{ChannelValue(), ChannelValue(true), ChannelValue(false),
                          ChannelValue(qint32(-5)), ChannelValue(2.5),
                          ChannelValue(QByteArray("\x00\x01\xff", 3)), ChannelValue(inner)};
  return ChannelValue(ChannelValue::Map{{"list", list}, {"empty", ChannelValue::List{}}});
}

TEST(ChannelValue, RoundTripsThroughTheCodec) {
  // The lengths reach the longer size prefixes: 300 characters of three UTF-8 bytes make 900
  // bytes, a 16-bit size, and 70000 needs a 32-bit one. The sample covers one-byte sizes.
  std::vector<ChannelValue> values = {ChannelValue(),
                                      ChannelValue(true),
                                      ChannelValue(qint32(-2)),
                                      ChannelValue(qint64(1) << 50),
                                      ChannelValue(-0.125),
                                      ChannelValue(QString(300, QChar(u'字'))),
                                      ChannelValue(QByteArray(70000, 'x')),
                                      sample()};
  for (const ChannelValue& value : values) {
    auto decoded = decodeChannelValue(encodeChannelValue(value));
    ASSERT_TRUE(decoded.has_value()) << value.debugText().toStdString();
    EXPECT_EQ(*decoded, value);
    EXPECT_EQ(decoded->type(), value.type());
  }
}

TEST(ChannelValue, RejectsMalformedBytes) {
  const QByteArray good = encodeChannelValue(sample());
  // The sample's bytes end in text, so cutting one leaves a size prefix larger than what remains.
  EXPECT_FALSE(decodeChannelValue(good.left(good.size() - 1)).has_value());
  // A zero byte is itself a valid null, so only the end-of-input check refuses this.
  EXPECT_FALSE(decodeChannelValue(good + '\0').has_value());
  EXPECT_FALSE(decodeChannelValue(QByteArray("\x63", 1)).has_value());
  EXPECT_FALSE(decodeChannelValue(QByteArray()).has_value());
  // A list that claims more items than there are bytes.
  EXPECT_FALSE(decodeChannelValue(QByteArray("\x0c\xff\xff\xff\xff\x7f", 6)).has_value());
}

TEST(ChannelValue, CopiesAreDeep) {
  ChannelValue original = sample();
  ChannelValue copy = original;
  // asMap() gives read-only access, so a change goes through a copied map and a new value.
  ChannelValue::Map changed = *copy.asMap();
  changed["list"] = ChannelValue("replaced");
  copy = ChannelValue(changed);
  EXPECT_NE(copy, original);
  EXPECT_EQ(original, sample());
  EXPECT_EQ(original.value("list").asList()->size(), 7u);
}

TEST(ChannelValue, MapLookup) {
  ChannelValue value = sample();
  EXPECT_TRUE(value.value("missing").isNull());
  EXPECT_TRUE(ChannelValue(qint32(1)).value("x").isNull());
  EXPECT_EQ(value.value("list").asList()->at(6).value("t").asText(), QString("文字"));
}

}  // namespace
}  // namespace norvalet::ui
