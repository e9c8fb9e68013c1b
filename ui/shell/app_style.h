// The application's style: Fusion for the standard controls, with the theme's scroll bars and
// tooltips that wake after 500 ms of hovering. A scroll bar has no track and no arrow buttons:
// only a rounded thumb, 6 pixels thick, 2 pixels from the edge across the axis and 4 along it, in
// the text colour at 0.28 (0.42 while dragged).
#pragma once

#include <QProxyStyle>

namespace norvalet::ui {

class AppStyle : public QProxyStyle {
 public:
  static constexpr int kScrollBarThickness = 6;
  static constexpr int kThumbRadius = 3;
  static constexpr int kMarginAcross = 2;
  static constexpr int kMarginAlong = 4;
  static constexpr int kTooltipDelayMs = 500;
  static constexpr qreal kThumbOpacity = 0.28;
  static constexpr qreal kDraggedThumbOpacity = 0.42;

  AppStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl sub, const QWidget* widget = nullptr) const override;
  SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   const QPoint& position,
                                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
};

}  // namespace norvalet::ui
