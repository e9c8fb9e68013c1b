/*
 * Checks classification, labels, colours and size text against tables of cases, then the icon's
 * colours and its painting. The table loops carry a trace, so a failure shows which row it came
 * from. The painting test renders into an image of exactly the icon's size and samples pixels, so
 * its coordinates depend on the sheet geometry in the icon code.
 */
#include "ui/media/file_kind.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/icons/app_icon.h"
#include "ui/media/file_type_icon.h"

namespace norvalet::ui {
namespace {

// The unknown rows fail for different reasons: "README", "pdf" and the empty name have no dot,
// "notes." has nothing after it, and ".hidden" and "x.pdf.exe" end in extensions that are not
// listed.
TEST(FileKindTest, ClassifiesByTheLastExtensionInAnyCase) {
  const std::pair<const char*, FileKind> cases[] = {
      {"Report.PDF", FileKind::pdf},      {"archive.tar.gz", FileKind::archive},
      {"README", FileKind::unknown},      {"notes.", FileKind::unknown},
      {"photo.JPEG", FileKind::image},    {"plan.pages", FileKind::word},
      {"sheet.numbers", FileKind::excel}, {"deck.key", FileKind::powerpoint},
      {"a.7z", FileKind::archive},        {"log.log", FileKind::text},
      {"song.amr", FileKind::audio},      {"clip.wmv", FileKind::video},
      {".hidden", FileKind::unknown},     {"", FileKind::unknown},
      {"pdf", FileKind::unknown},         {"x.pdf.exe", FileKind::unknown},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fileKindFromFileName(QString::fromUtf8(name)), kind);
  }
}

TEST(FileKindTest, LabelsColoursAndMarkSizes) {
  struct Case {
    FileKind kind;
    const char* label;
    QRgb colour;
  } const cases[] = {
      {FileKind::pdf, "PDF", 0xFFCE5550},  {FileKind::word, "W", 0xFF3D7BDA},
      {FileKind::excel, "X", 0xFF50AA60},  {FileKind::powerpoint, "P", 0xFFE0714C},
      {FileKind::archive, "", 0xFFBE8142}, {FileKind::text, "TXT", 0xFF6F8BB3},
      {FileKind::image, "", 0xFF3FA0A6},   {FileKind::audio, "", 0xFF8C6BD6},
      {FileKind::video, "", 0xFF4F7FD6},   {FileKind::unknown, "?", 0xFFDDE0EA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fileKindLabel(c.kind), QString::fromLatin1(c.label));
    EXPECT_EQ(fileKindColor(c.kind), c.colour);
  }
  EXPECT_EQ(fileLabelPixelSize(QStringLiteral("W")), 17);
  EXPECT_EQ(fileLabelPixelSize(QStringLiteral("?")), 17);
  EXPECT_EQ(fileLabelPixelSize(QStringLiteral("PDF")), 11);
}

// The rows sit on the unit borders: 1023 stays in bytes and 1024 becomes "1KB". 1572864 is one and
// a half megabytes and rounds up to "2MB", while the same half in gigabytes is kept as "1.5GB".
TEST(FileKindTest, SizeTextRoundsHalvesUpAndHasNoBlank) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0B"},     {512, "512B"},         {1023, "1023B"},  {1024, "1KB"},
      {1536, "2KB"}, {1048575, "1024KB"},   {1048576, "1MB"}, {1610612736, "1.5GB"},
      {-5, "0B"},    {1073741824, "1.0GB"}, {1572864, "2MB"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(fileSizeText(bytes), QString::fromLatin1(text));
  }
}

TEST(FileTypeIconTest, ColoursByFormAndUnknownLooksTheSameInBoth) {
  const FileIconColors solid = fileIconColors(FileKind::word, true);
  EXPECT_EQ(solid.paper.rgba(), 0xFF3D7BDAu);
  EXPECT_EQ(solid.mark, QColor(Qt::white));
  // QColor stores alpha as an integer, so the fraction comes back slightly off and needs a
  // tolerance.
  EXPECT_NEAR(solid.fold.alphaF(), 0.35, 0.01);
  const FileIconColors light = fileIconColors(FileKind::word, false);
  EXPECT_NEAR(light.paper.alphaF(), 0.18, 0.01);
  // rgb() leaves alpha out, which shows that the light form differs from the solid one by
  // transparency alone.
  EXPECT_EQ(light.paper.rgb(), solid.paper.rgb());
  EXPECT_NEAR(light.fold.alphaF(), 0.28, 0.01);
  EXPECT_EQ(light.mark.rgba(), 0xFF3D7BDAu);
  const FileIconColors a = fileIconColors(FileKind::unknown, true);
  const FileIconColors b = fileIconColors(FileKind::unknown, false);
  EXPECT_EQ(a.paper, b.paper);
  EXPECT_EQ(a.fold, b.fold);
  EXPECT_EQ(a.mark.rgba(), 0xFF8C94AAu);
  EXPECT_EQ(a.mark, b.mark);
}

TEST(FileTypeIconTest, PaintsTheSheetAndTheMarkInsideItsBox) {
  // Without loaded glyphs the image kind would get a bare sheet, since painting skips a drawing it
  // cannot find, and the mark check below would fail.
  ASSERT_TRUE(AppIconGlyphs::load());
  // These cover each way of drawing a mark: a label, the zipper, a glyph, and the label in the
  // colours kept for unknown files.
  for (FileKind kind : {FileKind::pdf, FileKind::archive, FileKind::image, FileKind::unknown}) {
    QImage image(FileTypeIcon::kWidth, FileTypeIcon::kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintFileTypeIcon(painter, image.rect(), kind, true);
    painter.end();
    const FileIconColors colors = fileIconColors(kind, true);
    // The lower left of the sheet is paper, the folded corner is not the paper colour, and the
    // very corner outside the sheet's rounding stays clear.
    EXPECT_EQ(image.pixelColor(4, FileTypeIcon::kHeight - 5).rgb(), colors.paper.rgb());
    // The point (33, 2) lies beyond the diagonal cut from (25.9, 0) to (37, 11.1), so nothing is
    // painted there and it cannot equal the opaque paper.
    EXPECT_NE(image.pixel(FileTypeIcon::kWidth - 4, 2), colors.paper.rgba());
    // Antialiasing may leave faint coverage in the corner pixel, hence a limit rather than zero.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 64);
    // Something of the mark's colour lies in the middle third.
    bool marked = false;
    for (int y = 15; y < 31 && !marked; ++y) {
      for (int x = 12; x < 25 && !marked; ++x) {
        // Any colour other than the paper counts, since thin antialiased strokes may hold only
        // blends. The fold lies above and to the right of the scanned box and cannot pass for a
        // mark.
        marked = image.pixelColor(x, y).rgb() != colors.paper.rgb();
      }
    }
    EXPECT_TRUE(marked) << int(kind);
  }
  FileTypeIcon icon(FileKind::pdf, false);
  // Written as numbers, so a change of the size constants fails here although the image above
  // would follow it.
  EXPECT_EQ(icon.size(), QSize(37, 46));
}

}  // namespace
}  // namespace norvalet::ui
