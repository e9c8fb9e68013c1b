/*
 * Replaces the geometry, hit testing and painting of scroll bars and the tooltip delay, and leaves
 * everything else to Fusion. thumbRect() is the one source of the thumb's place: subControlRect()
 * derives the page areas from it, hitTestComplexControl() asks subControlRect(), and
 * drawComplexControl() paints the same rectangle. What is seen and what can be pressed therefore
 * agree, as long as changes to the geometry are made in thumbRect().
 */
#include "ui/shell/app_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <algorithm>

#include "ui/design/painting.h"

namespace norvalet::ui {
namespace {

// The shortest thumb in pixels along the axis, so that it can still be grabbed in a very long
// document.
constexpr int kMinimumThumb = 24;

// The thumb's rectangle inside the scroll bar, after the margins.
QRect thumbRect(const QStyleOptionSlider& bar) {
  const bool vertical = bar.orientation == Qt::Vertical;
  // The margin across the axis is taken from one side only, the right of a vertical bar or the
  // bottom of a horizontal one. The margin along it is taken from both ends.
  const QRect track = vertical ? bar.rect.adjusted(0, AppStyle::kMarginAlong,
                                                   -AppStyle::kMarginAcross, -AppStyle::kMarginAlong)
                               : bar.rect.adjusted(AppStyle::kMarginAlong, 0,
                                                   -AppStyle::kMarginAlong, -AppStyle::kMarginAcross);
  const int length = vertical ? track.height() : track.width();
  // Widened before subtracting, as the distance between two ints may not fit in an int.
  const qint64 range = qint64(bar.maximum) - bar.minimum;
  int thumb = length;
  if (range > 0) {
    // The thumb takes the page's share of the whole content. A vertical bar 208 high has a track
    // of 200; with a range of 0 to 300 and a page of 100 the thumb is 200 * 100 / 400 = 50.
    thumb = static_cast<int>(qint64(length) * bar.pageStep / (range + bar.pageStep));
    // On a track shorter than the minimum the lower bound drops to the track's length, because
    // std::clamp needs its lower bound not to exceed the upper.
    thumb = std::clamp(thumb, std::min(kMinimumThumb, length), length);
  }
  const int travel = length - thumb;
  // Maps the slider position onto the space the thumb leaves free: in the example above travel is
  // 150, so position 150 of 300 gives an offset of 75. An empty range gives 0 and avoids dividing
  // by zero.
  const int offset = range > 0 ? static_cast<int>(qint64(travel) *
                                                  (bar.sliderPosition - bar.minimum) / range)
                               : 0;
  return vertical ? QRect(track.left(), track.top() + offset, track.width(), thumb)
                  : QRect(track.left() + offset, track.top(), thumb, track.height());
}

}  // namespace

// QProxyStyle takes ownership of the Fusion style passed to it.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
  // The widget reserves the thumb's thickness plus its one margin across, 6 + 2 = 8 pixels;
  // thumbRect() takes the 2 off again.
  if (metric == PM_ScrollBarExtent) return kScrollBarThickness + kMarginAcross;
  if (metric == PM_ScrollBarSliderMin) return kMinimumThumb;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
  if (hint == SH_ToolTip_WakeUpDelay) return kTooltipDelayMs;
  // The thumb goes where the track is pressed, as thin bars without arrows are used.
  if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return true;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// The two page areas and the thumb cover the bar's length without gap or overlap. QRect's bottom()
// and right() are the last pixel inside, hence the + 1 below. For a bar 208 high starting at 0,
// with the thumb at 79 to 128, the page before is 79 high, the thumb 50 and the page after 79,
// from 129 to 207.
QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl sub, const QWidget* widget) const {
  if (control != CC_ScrollBar) return QProxyStyle::subControlRect(control, option, sub, widget);
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (!bar) return QProxyStyle::subControlRect(control, option, sub, widget);
  const QRect thumb = thumbRect(*bar);
  const bool vertical = bar->orientation == Qt::Vertical;
  switch (sub) {
    case SC_ScrollBarSlider:
      return thumb;
    case SC_ScrollBarGroove:
      return bar->rect;
    case SC_ScrollBarSubPage:
      return vertical ? QRect(bar->rect.left(), bar->rect.top(), bar->rect.width(),
                              thumb.top() - bar->rect.top())
                      : QRect(bar->rect.left(), bar->rect.top(), thumb.left() - bar->rect.left(),
                              bar->rect.height());
    case SC_ScrollBarAddPage:
      return vertical ? QRect(bar->rect.left(), thumb.bottom() + 1, bar->rect.width(),
                              bar->rect.bottom() - thumb.bottom())
                      : QRect(thumb.right() + 1, bar->rect.top(), bar->rect.right() - thumb.right(),
                              bar->rect.height());
    default:
      // No arrow buttons and no first/last buttons.
      return {};
  }
}

QStyle::SubControl AppStyle::hitTestComplexControl(ComplexControl control,
                                                   const QStyleOptionComplex* option,
                                                   const QPoint& position,
                                                   const QWidget* widget) const {
  if (control != CC_ScrollBar) {
    return QProxyStyle::hitTestComplexControl(control, option, position, widget);
  }
  // The page areas span the bar's full thickness but the thumb does not, so a point in the margin
  // beside the thumb belongs to none of the three and yields SC_None.
  for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
    if (subControlRect(control, option, sub, widget).contains(position)) return sub;
  }
  return SC_None;
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // No track: only the thumb is drawn, and only when there is something to scroll.
  if (bar->maximum <= bar->minimum) return;
  // Both conditions are needed: the sunken state tells that something is pressed, the active
  // sub-control that it is the thumb.
  const bool dragged =
      (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
  const QColor ink = withOpacity(bar->palette.color(QPalette::WindowText),
                                 dragged ? kDraggedThumbOpacity : kThumbOpacity);
  // The painter belongs to the caller, so the changed hint, pen and brush are put back afterwards.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(ink);
  painter->drawRoundedRect(QRectF(thumbRect(*bar)), kThumbRadius, kThumbRadius);
  painter->restore();
}

}  // namespace norvalet::ui
