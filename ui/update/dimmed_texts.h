// Secondary texts dimmed from their screen's own text colour. A dimmed colour set once would keep
// the theme it was made in, so the screen applies the list again at each change of its palette.
#pragma once

#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <utility>
#include <vector>

namespace norvalet::ui {

class DimmedTexts {
 public:
  void add(QWidget* text, qreal opacity) { m_texts.emplace_back(text, opacity); }
  // Each text's colour: the palette's window text at its opacity.
  void apply(const QPalette& palette) const;

 private:
  std::vector<std::pair<QPointer<QWidget>, qreal>> m_texts;
};

}  // namespace norvalet::ui
