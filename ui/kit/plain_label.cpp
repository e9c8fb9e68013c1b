/*
 * Builds QLabels for plain text: lineLabel takes the centred, wrapping label of plainLabel and
 * overrides its alignment and wrapping.
 */
#include "ui/kit/plain_label.h"

#include <QLabel>

#include "ui/design/theme_follow.h"

namespace norvalet::ui {

QLabel* plainLabel(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
                   std::optional<QFont::Weight> weight) {
  auto* label = new QLabel(parent);
  // Set before the text, so QLabel never guesses whether it is markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  followTextSize(label, pixelSize, weight);
  // At full opacity the label keeps the colour it inherits.
  if (opacity < 1) followInk(label, QPalette::WindowText, inheritedText(opacity));
  return label;
}

QLabel* lineLabel(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
                  std::optional<QFont::Weight> weight) {
  QLabel* label = plainLabel(text, pixelSize, opacity, parent, weight);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setWordWrap(false);
  return label;
}

}  // namespace norvalet::ui
