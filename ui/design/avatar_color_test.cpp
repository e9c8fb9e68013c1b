/*
 * Pins the colour rule to known names, then checks what must hold for every whole degree, for a
 * very long name and for the text form.
 */
#include "ui/design/avatar_color.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

struct AvatarCase {
  QString name;
  uint32_t hash;
  int hue_degrees;
  QRgb argb;
};

TEST(AvatarColorTest, KnownNamesGiveTheirHashHueAndColour) {
  // For "张三" the hash runs 5381 * 33 + 0x5F20 = 201925, then 201925 * 33 + 0x4E09 = 6683502. That
  // is 102 degrees: sector 1, 0.7 of the way through, so red has fallen to 122 (0x7A).
  const AvatarCase cases[] = {
      {QString(), 5381u, 341, 0xFFAD657Cu},
      {QStringLiteral("abc"), 193485963u, 3, 0xFFAD6865u},
      {QStringLiteral("Alice"), 215236003u, 283, 0xFF9965ADu},
      {QStringLiteral("张三"), 6683502u, 102, 0xFF7AAD65u},
      // One code point outside the basic plane counts once, not as two surrogates.
      {QString::fromUcs4(U"\U0001F600", 1), 306085u, 85, 0xFF8FAD65u},
  };
  for (const AvatarCase& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(avatarNameHash(c.name), c.hash);
    EXPECT_EQ(avatarHueDegrees(c.name), c.hue_degrees);
    EXPECT_DOUBLE_EQ(avatarHue(c.name), c.hue_degrees / 360.0);
    EXPECT_EQ(avatarColorValue(c.name), c.argb);
  }
}

TEST(AvatarColorTest, EveryHueHasTheValueAndFloorChannels) {
  for (int degrees = 0; degrees < 360; ++degrees) {
    const QRgb argb = AvatarColor::fromHue(degrees / 360.0).argb();
    // Whatever the sector, one channel is the value, 0.68 * 255 = 173.4, and one the floor, 0.68 *
    // 0.58 * 255 = 100.6, which round to 173 and 101.
    const int channels[] = {qRed(argb), qGreen(argb), qBlue(argb)};
    EXPECT_EQ(qAlpha(argb), 255);
    EXPECT_NE(std::find(std::begin(channels), std::end(channels), 173), std::end(channels))
        << degrees;
    EXPECT_NE(std::find(std::begin(channels), std::end(channels), 101), std::end(channels))
        << degrees;
  }
}

TEST(AvatarColorTest, LongNamesStayWithinThirtyTwoBitsAndAreStable) {
  const QString name(100000, QChar(0xFFFF));
  uint64_t expected = 5381;
  // Reducing at each step keeps the 64-bit product far from overflow, so this is a check on the
  // 32-bit wrapping.
  for (int i = 0; i < name.size(); ++i) expected = (expected * 33 + 0xFFFF) % (uint64_t{1} << 32);
  EXPECT_EQ(avatarNameHash(name), expected);
  EXPECT_EQ(avatarColorValue(name), avatarColorValue(QString(name)));
}

TEST(AvatarColorTest, TextFormIsPaddedLowerCaseHex) {
  EXPECT_EQ(AvatarColor(0, 0, 0).toString(), QStringLiteral("AvatarColor(#ff000000)"));
  EXPECT_EQ(avatarColor(QStringLiteral("abc")).toString(),
            QStringLiteral("AvatarColor(#ffad6865)"));
}

}  // namespace
}  // namespace norvalet::ui
