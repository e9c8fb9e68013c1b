// Drawing one annotation into an image whose pixels its coordinates are in.
#pragma once

#include <QImage>

#include "desktop/capture/annotation.h"

namespace norvalet::desktop {

// The editor's text family; the CJK face carries Latin and Chinese alike.
inline constexpr char kEditorFontFamily[] = "Noto Sans CJK SC";

// The mosaic's block edge for an effective scale and a line width: never below 1, so a tiny
// scale cannot stall the block loop.
int mosaicBlockSize(qreal effectiveScale, float width);

// renderScale grows the minimum sizes (1 on the canvas, 1 / view scale for a full-size output).
void drawAnnotation(QImage& image, const Annotation& annotation, qreal renderScale);

}  // namespace norvalet::desktop
