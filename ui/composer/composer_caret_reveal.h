// How far the composer's editor scrolls to bring the caret (or the image beside it) into view
// after the text changed.
#pragma once

#include <QRectF>
#include <optional>

namespace norvalet::ui {

// `caret` is in the viewport's coordinates (top 0 is the viewport's top edge). Nothing when it is
// already in view; otherwise the change of the scroll offset: a caret below the viewport is
// brought up to its bottom edge; one above it down to its top edge, unless it is taller than the
// viewport, which then shows the caret's bottom at the viewport's bottom.
std::optional<double> caretRevealDelta(const QRectF& caret, double viewportHeight);

}  // namespace norvalet::ui
