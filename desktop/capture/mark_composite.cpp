/*
 * Keeps a canvas with its marks drawn on it at the cost of one mark per frame where possible.
 * get() caches a whole composite behind the caller's dirty flag, while drawInto() fills any
 * target; both share the base image that holds all marks but the last.
 */
#include "desktop/capture/mark_composite.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "desktop/capture/annotation_painter.h"

namespace norvalet::desktop {

void copyPixels(const QImage& source, QImage& target) {
  // A plain memcpy is right only if the rows are equally long as well.
  if (target.size() != source.size() || target.format() != source.format() ||
      target.bytesPerLine() != source.bytesPerLine()) {
    target = source.copy();
    return;
  }
  // bits() detaches a shared buffer first, so a copy of target held elsewhere keeps its pixels.
  std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
  target.setDevicePixelRatio(source.devicePixelRatio());
}

void paintOpaqueFrame(QPaintDevice& window, const QImage& frame) {
  QPainter painter(&window);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, frame);
}

const QImage& MarkComposite::get(const QImage& canvas, const std::vector<Annotation>& marks,
                                 bool& dirty) {
  if (!dirty && !m_composite.isNull()) return m_composite;
  dirty = false;
  drawInto(m_composite, canvas, marks);
  return m_composite;
}

void MarkComposite::drawInto(QImage& target, const QImage& canvas,
                             const std::vector<Annotation>& marks) {
  if (marks.empty()) {
    copyPixels(canvas, target);
    return;
  }
  // marks is not empty here, so size() - 1 cannot wrap. With marks A, B, C the base holds A and B:
  // dragging C reuses it, while adding D or moving A rebuilds it.
  const bool baseHolds = !m_base.isNull() && m_baseCanvas == canvas.cacheKey() &&
                         m_baseMarks.size() == marks.size() - 1 &&
                         std::equal(m_baseMarks.begin(), m_baseMarks.end(), marks.begin());
  if (!baseHolds) {
    copyPixels(canvas, m_base);
    for (size_t i = 0; i + 1 < marks.size(); ++i) drawAnnotation(m_base, marks[i], 1);
    m_baseCanvas = canvas.cacheKey();
    m_baseMarks.assign(marks.begin(), marks.end() - 1);
  }
  copyPixels(m_base, target);
  drawAnnotation(target, marks.back(), 1);
}

}  // namespace norvalet::desktop
