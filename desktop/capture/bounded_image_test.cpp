/*
 * Tests the size check and the bounded decode on images built in memory, so no sample files are
 * needed. A hand-made PNG names a huge size without carrying pixels, a tiny BMP goes through a
 * full decode, and two inputs that are no image must be refused.
 */
#include "desktop/capture/bounded_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>
#include <array>

namespace norvalet::desktop {
namespace {

// The last case is why the check divides: 2^32 times 2^32 wraps to 0 in 64 bits and would pass as
// a product, while 100000000 / 2^32 is 0 and refuses it. For -1 by -1 the product is 1, so the
// signs need their own test.
TEST(ImageSizeAllowed, BoundsBothSidesAndTheProduct) {
  struct Case {
    qint64 width, height;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{{10000, 10000, true},
                                                   {10000, 10001, false},
                                                   {100000000, 1, true},
                                                   {100000001, 1, false},
                                                   {0, 5, false},
                                                   {5, 0, false},
                                                   {-1, -1, false},
                                                   {1LL << 32, 1LL << 32, false}}) {
    EXPECT_EQ(imageSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
  }
}

quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= quint8(ch);
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG signature and a valid header chunk naming width by height, with no pixel data: the size
// is all a reader can learn from it.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
  QByteArray ihdr("IHDR");
  std::array<uchar, 13> fields{};
  qToBigEndian(width, fields.data());
  qToBigEndian(height, fields.data() + 4);
  fields[8] = 8;  // bit depth
  fields[9] = 6;  // RGBA
  ihdr.append(reinterpret_cast<const char*>(fields.data()), fields.size());
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  const auto chunk = [&png](const QByteArray& body) {
    uchar word[4];
    // A chunk's length counts its data alone, not the four letters of its type: 17 - 4 = 13 for
    // IHDR, 0 for the empty chunks.
    qToBigEndian(quint32(body.size() - 4), word);
    png.append(reinterpret_cast<const char*>(word), 4);
    png.append(body);
    // The checksum covers type and data but not the length.
    qToBigEndian(crc32(body), word);
    png.append(reinterpret_cast<const char*>(word), 4);
  };
  chunk(ihdr);
  // The reader learns the size once it meets the first data chunk.
  chunk("IDAT");
  chunk("IEND");
  return png;
}

TEST(DecodeBoundedImage, RefusesAHeaderOverThePixelBoundBeforeDecoding) {
  const QByteArray png = pngHeaderOnly(20000, 20000);
  QBuffer buffer;
  buffer.setData(png);
  buffer.open(QIODevice::ReadOnly);
  // Shows that the header is readable, so the size of 400,000,000 pixels, four times the bound,
  // does reach the check.
  ASSERT_EQ(QImageReader(&buffer).size(), QSize(20000, 20000)) << "the fixture's header reads";
  EXPECT_FALSE(decodeBoundedImage(png));
}

TEST(DecodeBoundedImage, DecodesToArgbAndPutsTheAllocationLimitBack) {
  QImage source(3, 2, QImage::Format_RGB888);
  source.fill(QColor(10, 200, 30));
  QByteArray bmp;
  QBuffer out(&bmp);
  out.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&out, "bmp").write(source));
  const int before = QImageReader::allocationLimit();

  const std::optional<QImage> image = decodeBoundedImage(bmp);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(3, 2));
  EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
  // BMP loses nothing and the colour is opaque, so premultiplying leaves it exact.
  EXPECT_EQ(image->pixelColor(2, 1), QColor(10, 200, 30));
  EXPECT_EQ(QImageReader::allocationLimit(), before);
}

TEST(DecodeBoundedImage, RefusesNothingAndNonImages) {
  EXPECT_FALSE(decodeBoundedImage({}));
  EXPECT_FALSE(decodeBoundedImage("not an image at all"));
}

}  // namespace
}  // namespace norvalet::desktop
