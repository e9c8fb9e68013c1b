// A mark as a test draws it: the press point as its one point.
#pragma once

#include "desktop/capture/annotation.h"

namespace norvalet::desktop {

inline Annotation testMark(AnnotationKind kind, QPointF start, QPointF end, float width = 4,
                           quint32 color = 0xFF1E78F5) {
  Annotation a;
  a.kind = kind;
  a.start = start;
  a.end = end;
  a.points = {start};
  a.width = width;
  a.color = color;
  return a;
}

}  // namespace norvalet::desktop
