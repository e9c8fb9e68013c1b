#include "ui/media/bounded_image.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageWriter>

#include "testing/support/temp_dir.h"

namespace norvalet::ui {
namespace {

// Pictures in the formats peers send are read from their headers and decoded at the shown size.
TEST(BoundedImageTest, EveryFormatAPeerSendsDecodesAtTheShownSize) {
  testsupport::TempDir dir;
  for (const char* format : {"png", "jpeg", "webp"}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(QImageWriter::supportedImageFormats().contains(format))
        << "the image format plug-ins are missing (scripts/setup installs them)";
    QImage picture(1200, 900, QImage::Format_RGB32);
    picture.fill(QColor(20, 160, 90));
    const QString path = QString::fromStdString((dir.path() / "picture").string()) + "." + format;
    ASSERT_TRUE(picture.save(path, format));

    EXPECT_EQ(imageFileSize(path), QSize(1200, 900));
    EXPECT_EQ(decodeImageAtWidth(path, 220).size(), QSize(220, 165));
    EXPECT_EQ(decodeImageAtHeight(path, 90).size(), QSize(120, 90));
    EXPECT_EQ(decodeImageToFit(path, QSize(100, 100)).size(), QSize(100, 75));
    EXPECT_EQ(decodeImageAtWidth(path, 5000).size(), QSize(1200, 900)) << "never enlarged";
  }
}

TEST(BoundedImageTest, AWebPCutShortIsNoPicture) {
  testsupport::TempDir dir;
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const QString whole = QString::fromStdString((dir.path() / "whole.webp").string());
  ASSERT_TRUE(picture.save(whole, "webp"));
  QFile source(whole);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  const QString cut = QString::fromStdString((dir.path() / "cut.webp").string());
  QFile target(cut);
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write(bytes.left(bytes.size() / 2));
  target.close();
  EXPECT_TRUE(decodeImageAtWidth(cut, 220).isNull());
  EXPECT_EQ(decodeFirstAtWidth({cut, whole}, 32).path, whole);
}

// A cover crop takes the middle of the overflowing axis, or its start when asked: a flat picture
// of a line of text keeps its first words in a box of 220 x 60.
TEST(BoundedImageTest, ACoverCropIsCentredOrKeepsTheStart) {
  const QSizeF flat(2000, 200);
  const QSizeF box(220, 60);
  // Scaled by 0.3 to the box's height: 733 of the 2000 columns show.
  const QRectF centred = coverSourceRect(flat, box);
  EXPECT_NEAR(centred.width(), 733.33, 0.01);
  EXPECT_NEAR(centred.left(), (2000 - 733.33) / 2, 0.01);
  EXPECT_EQ(centred.top(), 0);
  const QRectF start = coverSourceRect(flat, box, Qt::AlignLeft | Qt::AlignTop);
  EXPECT_EQ(start.left(), 0);
  EXPECT_NEAR(start.width(), 733.33, 0.01);
  // A tall page keeps its top.
  const QRectF page =
      coverSourceRect(QSizeF(200, 2000), QSizeF(80, 220), Qt::AlignLeft | Qt::AlignTop);
  EXPECT_EQ(page.top(), 0);
  EXPECT_NEAR(page.height(), 550, 0.01);
  // A picture of the box's own shape loses nothing either way.
  EXPECT_EQ(coverSourceRect(QSizeF(400, 300), QSizeF(220, 165), Qt::AlignLeft | Qt::AlignTop),
            QRectF(0, 0, 400, 300));
}

}  // namespace
}  // namespace norvalet::ui
