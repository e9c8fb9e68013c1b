// A square button that shows one glyph, as the close and clear controls of dialogs do.
#pragma once

#include <QAbstractButton>

#include "ui/icons/app_icon.h"

namespace norvalet::ui {

// A square button that shows one glyph in the text colour at the given opacity.
class GlyphButton : public QAbstractButton {
 public:
  GlyphButton(AppIcon icon, AppIconVariant variant, int side, int glyphSide, qreal opacity,
              const QString& accessibleName, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(m_side, m_side); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppIcon m_icon;
  AppIconVariant m_variant;
  int m_side;
  int m_glyphSide;
  qreal m_opacity;
};

}  // namespace norvalet::ui
