// The edit mode's image fit and the editor's final image: the marks drawn at the image's own
// resolution, then cropped.
#pragma once

#include <QImage>
#include <QRectF>
#include <optional>
#include <vector>

#include "desktop/capture/annotation.h"

namespace norvalet::desktop {

struct ImageFit {
  qreal viewScale = 1;
  QRectF imageRect;
};

// The image under the toolbar (40 logical pixels high at `dpiScale` 1), centred in the rest of
// the window and never enlarged.
ImageFit fitImage(QSize window, QSize image, qreal dpiScale);

// Capture mode: the composite's pixels under the selection (at least 2 by 2), clipped to it.
std::optional<QImage> captureOutput(const QImage& composite, const QRectF& selection);

// Edit mode: the source with every mark mapped from the view to image pixels, cropped to the
// selection (when at least 0.01 by 0.01, else the whole image) and clipped to the image.
std::optional<QImage> editOutput(const QImage& source, const std::vector<Annotation>& marks,
                                 const ImageFit& fit, const QRectF& selection);

}  // namespace norvalet::desktop
