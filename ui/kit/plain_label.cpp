#include "ui/kit/plain_label.h"

#include <QLabel>

#include "ui/design/painting.h"

namespace norvalet::ui {

QLabel* plainLabel(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
                   std::optional<QFont::Weight> weight) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  if (weight) font.setWeight(*weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), opacity));
  label->setPalette(palette);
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
