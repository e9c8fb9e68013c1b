// A widget's painting drawn once and copied after, for rows that repaint on every scrolled frame.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <functional>
#include <optional>

namespace norvalet::ui {

// A widget's painting kept as a picture at the device scale of its last paint. Rows of a
// scrolling list are painted again on every frame; drawing their glyphs and anti-aliased shapes
// costs far more than a copy, so each is drawn once and copied after. The picture is drawn again
// when the size or the scale changes, and after clear() (the owner's font, colours or content
// changed). Under a transform that is more than a uniform scale the painting goes straight to
// the painter: a copied picture would not stay sharp.
class KeptPicture {
 public:
  using Paint = std::function<void(QPainter&)>;

  // `background`: the opaque colour the painting stands on, if any. Glyphs are then drawn onto it
  // and blend exactly as they would straight onto the window; without one the picture starts
  // transparent.
  void paint(QPainter& painter, QSize size, const Paint& paint,
             std::optional<QColor> background = std::nullopt);
  void clear() { m_image = QImage(); }
  bool isEmpty() const { return m_image.isNull(); }

 private:
  // Premultiplied ARGB even when opaque: copied onto the window's own format it takes the plain
  // copy, where an opaque format is blended span by span.
  QImage m_image;
  QSize m_size;
};

}  // namespace norvalet::ui
