/*
 * Paints the file icon in two layers: a paper sheet with a folded corner, then a zipper, a glyph
 * or a text label at its centre, chosen by kind. The work is done by free functions that take a
 * painter, and the widget merely calls them, so the icon can also be drawn without creating a
 * widget. Sizes are fixed in pixels; a larger box only moves the icon.
 */
#include "ui/media/file_type_icon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

// The fold is 0.3 of the sheet's 37 px width; its inner curve starts at 0.85 of the fold.
constexpr qreal kFold = 11.1;
constexpr qreal kFoldCurve = 9.435;
constexpr qreal kCorner = 3;
constexpr QSizeF kZipper(9, 28);
constexpr int kGlyphSize = 17;

// The given alpha replaces whatever alpha the colour value carries.
QColor atAlpha(QRgb rgb, qreal alpha) {
  QColor color = QColor::fromRgba(rgb);
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

FileIconColors fileIconColors(FileKind kind, bool solid) {
  const QRgb c = fileKindColor(kind);
  // Tested before the form, which is why solid makes no difference here. The kind's own colour
  // already fills the paper, so the mark takes a separate grey to show on it.
  if (kind == FileKind::unknown) {
    return {QColor::fromRgba(c), atAlpha(0xFFFFFFFF, 0.55), QColor::fromRgba(0xFF8C94AA)};
  }
  if (solid) return {QColor::fromRgba(c), atAlpha(0xFFFFFFFF, 0.35), Qt::white};
  // The fold is painted over the paper, so the two tints add up: 0.28 over 0.18 covers about 0.41,
  // which makes the fold darker than the sheet.
  return {atAlpha(c, 0.18), atAlpha(c, 0.28), QColor::fromRgba(c)};
}

// The outline runs clockwise from the top left. On a sheet 37 wide the cut goes from (25.9, 0) to
// (37, 11.1). Fold and corners do not scale, so the size must be clearly larger than both.
void paintFilePaper(QPainter& painter, const QSizeF& size, const QColor& paper,
                    const QColor& fold) {
  const qreal w = size.width();
  const qreal h = size.height();
  QPainterPath sheet;
  sheet.moveTo(kCorner, 0);
  sheet.lineTo(w - kFold, 0);
  sheet.lineTo(w, kFold);
  sheet.lineTo(w, h - kCorner);
  sheet.quadTo(w, h, w - kCorner, h);
  sheet.lineTo(kCorner, h);
  sheet.quadTo(0, h, 0, h - kCorner);
  sheet.lineTo(0, kCorner);
  sheet.quadTo(0, 0, kCorner, 0);
  sheet.closeSubpath();
  painter.fillPath(sheet, paper);

  // The flap shares the cut edge and lies inside the sheet. Its inner corner is rounded between
  // 9.435 and 11.1.
  QPainterPath corner;
  corner.moveTo(w - kFold, 0);
  corner.lineTo(w - kFold, kFoldCurve);
  corner.quadTo(w - kFold, kFold, w - kFoldCurve, kFold);
  corner.lineTo(w, kFold);
  corner.closeSubpath();
  painter.fillPath(corner, fold);
}

void paintZipper(QPainter& painter, const QRectF& box, const QColor& color) {
  const qreal w = box.width();
  const qreal h = box.height();
  // The teeth take 62% of the height. For the 28 px zipper a pitch is about 2.89, each tooth is
  // 2.6 high with a small gap below, and the pull starts at about 18.2 and fills the rest.
  const qreal pitch = 0.62 * h / 6;
  painter.save();
  painter.translate(box.topLeft());
  for (int i = 0; i < 6; ++i) {
    painter.fillRect(QRectF(i % 2 == 0 ? 0 : w / 2, i * pitch, w / 2, 0.9 * pitch), color);
  }
  QPainterPath pull;
  pull.addRoundedRect(QRectF(0, 6.3 * pitch, w, h - 6.3 * pitch), 2, 2);
  painter.fillPath(pull, color);
  painter.restore();
}

int fileLabelPixelSize(const QString& label) { return label.size() < 2 ? 17 : 11; }

void paintFileTypeIcon(QPainter& painter, const QRectF& box, FileKind kind, bool solid) {
  const FileIconColors colors = fileIconColors(kind, solid);
  const QRectF sheet(
      box.center() - QPointF(FileTypeIcon::kWidth / 2.0, FileTypeIcon::kHeight / 2.0),
      QSizeF(FileTypeIcon::kWidth, FileTypeIcon::kHeight));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(sheet.topLeft());
  paintFilePaper(painter, sheet.size(), colors.paper, colors.fold);
  // Undoes the shift to the sheet's corner; the marks below are placed in the caller's
  // coordinates.
  painter.restore();

  const QPointF centre = sheet.center();
  // Stays empty for the kinds that show text, which sends them to the last branch.
  std::optional<AppIcon> glyph;
  if (kind == FileKind::image) glyph = AppIcon::photo;
  if (kind == FileKind::audio) glyph = AppIcon::waveform;
  if (kind == FileKind::video) glyph = AppIcon::film;
  if (kind == FileKind::archive) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintZipper(painter,
                QRectF(centre - QPointF(kZipper.width() / 2, kZipper.height() / 2), kZipper),
                colors.mark);
    painter.restore();
  } else if (glyph) {
    // With no drawing available the sheet is left without a mark.
    if (const IconGlyph* drawing = AppIconGlyphs::glyph(*glyph, AppIconVariant::outline)) {
      paintAppIcon(painter,
                   QRectF(centre - QPointF(kGlyphSize / 2.0, kGlyphSize / 2.0),
                          QSizeF(kGlyphSize, kGlyphSize)),
                   *drawing, colors.mark);
    }
  } else {
    const QString label = fileKindLabel(kind);
    QFont font = painter.font();
    font.setPixelSize(fileLabelPixelSize(label));
    font.setWeight(QFont::Bold);
    painter.save();
    painter.setFont(font);
    painter.setPen(colors.mark);
    painter.drawText(sheet, Qt::AlignCenter, label);
    painter.restore();
  }
}

FileTypeIcon::FileTypeIcon(FileKind kind, bool solid, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_solid(solid) {
  setFixedSize(kWidth, kHeight);
}

void FileTypeIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFileTypeIcon(painter, rect(), m_kind, m_solid);
}

}  // namespace norvalet::ui
