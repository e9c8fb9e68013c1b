// The editor's canvas with every mark drawn on it, rebuilt after a change. A drag changes only
// the last mark (the one being drawn), so the marks before it stay drawn in a base image and a
// frame copies that base and draws one mark, however many marks lie under it. The copies reuse
// their buffers: a fresh image of a large canvas per frame costs more in page faults than its
// pixels do.
#pragma once

#include <QImage>
#include <vector>

#include "desktop/capture/annotation.h"

namespace norvalet::desktop {

// Copies source's pixels into target, in target's own buffer when it has the same size and format.
void copyPixels(const QImage& source, QImage& target);

// Puts an opaque frame on the window: copied, not blended, which costs a fraction of a blend.
void paintOpaqueFrame(QPaintDevice& window, const QImage& frame);

class MarkComposite {
 public:
  // The canvas with the marks, in order; rebuilt when `dirty` (then cleared) or never built. The
  // base is kept while the canvas and every mark but the last stay the same.
  const QImage& get(const QImage& canvas, const std::vector<Annotation>& marks, bool& dirty);
  // The same into a frame of the caller's, always: a frame that paints over it draws no copy.
  void drawInto(QImage& target, const QImage& canvas, const std::vector<Annotation>& marks);

 private:
  QImage m_composite;
  QImage m_base;
  qint64 m_baseCanvas = 0;
  std::vector<Annotation> m_baseMarks;
};

}  // namespace norvalet::desktop
