/*
 * Tints each listed text with the given palette's ink at its own opacity, starting from the full
 * ink, so repeated calls never fade it further.
 */
#include "ui/update/dimmed_texts.h"

#include "ui/design/painting.h"

namespace norvalet::ui {

void DimmedTexts::apply(const QPalette& palette) const {
  const QColor ink = palette.color(QPalette::WindowText);
  for (const auto& [text, opacity] : m_texts) {
    if (!text) continue;
    QPalette own = text->palette();
    own.setColor(QPalette::WindowText, withOpacity(ink, opacity));
    own.setColor(QPalette::Text, withOpacity(ink, opacity));
    text->setPalette(own);
  }
}

}  // namespace norvalet::ui
