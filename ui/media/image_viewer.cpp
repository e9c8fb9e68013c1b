/*
 * Shows pictures in a dark layer over a whole window. ImageViewer covers the window and holds the
 * controls, while an ImageViewerPage decodes, draws, pans and zooms one picture and reports its
 * scale, swipes and closing clicks through callbacks. A step creates the neighbouring page and one
 * animation moves both, so two pages exist only during a slide; the index, counter and arrows
 * switch once it passes the middle. Closing emits closed a single time, which the awaiting
 * functions at the end wait for, and the viewer then deletes itself.
 */
#include "ui/media/image_viewer.h"

#include <qcoro/qcorosignal.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/design/accessible_role.h"
#include "ui/icons/app_icon.h"
#include "ui/media/bounded_image.h"

namespace norvalet::ui {
namespace {

constexpr int kArrowSide = 40;
constexpr int kArrowMargin = 8;
constexpr int kCloseSide = 32;
constexpr int kCloseInset = 16;
constexpr double kSwipeShare = 0.2;

// The label is set as text and accessible name but never painted; only the icon is. The round form
// adds a dark disc behind it, so the white icon stays visible on a bright picture.
class ViewerButton : public QAbstractButton {
 public:
  ViewerButton(AppIcon icon, const QString& label, int side, bool round, QWidget* parent)
      : QAbstractButton(parent), m_icon(icon), m_round(round) {
    setText(label);
    setAccessibleName(label);
    setFixedSize(side, side);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::EnabledChange)
      setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_round) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 71));
      painter.drawEllipse(QRectF(rect()));
    }
    const QColor white(255, 255, 255, isEnabled() ? 255 : 77);
    paintAppIcon(painter, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), m_icon,
                 AppIconVariant::outline, white);
    // Painting is fully replaced here, so the focus mark has to be drawn by hand too. The 1 px
    // inset keeps the ring from being cut at the widget's edge.
    if (hasFocus()) {
      painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }

 private:
  AppIcon m_icon;
  bool m_round;
};

}  // namespace

// Measures how long each unit axis becomes and takes the longer one. Translation is not part of
// these terms, so panning leaves the result unchanged.
double transformScale(const QTransform& transform) {
  return std::max(std::hypot(transform.m11(), transform.m12()),
                  std::hypot(transform.m21(), transform.m22()));
}

ImageViewerPage::ImageViewerPage(ViewableImage image, std::function<void(double)> onScale,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      m_source(std::move(image)),
      m_onScale(std::move(onScale)),
      m_onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("image-viewer-page"));
  if (m_source.semanticLabel) setAccessibleName(*m_source.semanticLabel);
}

// Called on resize and again on each paint, but works once per size. The size is noted before
// decoding, so a file that fails is not tried again until the page changes size.
void ImageViewerPage::decode() {
  const QSize area = size() - QSize(2 * kMargin, 2 * kMargin);
  if (area.isEmpty() || m_decodedFor == area) return;
  m_decodedFor = area;
  // Decoded at the largest size the zoom shows it at, never above the picture's own.
  const double ratio = devicePixelRatioF();
  // An 800 x 600 area at a pixel ratio of 1.5 asks for at most 2400 x 1800.
  m_image = decodeImageToFit(m_source.path, QSize(static_cast<int>(area.width() * ratio * 2),
                                                  static_cast<int>(area.height() * ratio * 2)));
}

QString ImageViewerPage::errorText() const {
  return QStringLiteral("图片打不开了：") + m_source.path;
}

// Where the picture sits before pan and zoom. It is measured by the file's own size, since the
// decoded image may be smaller or counted in device pixels; the decoded size only stands in when
// the file gives none.
QRectF ImageViewerPage::imageRect() const {
  const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  if (m_image.isNull() || area.isEmpty()) return QRectF();
  const std::optional<QSize> natural = imageFileSize(m_source.path);
  const QSizeF own = natural ? QSizeF(*natural) : QSizeF(m_image.size());
  // The 1.0 keeps small pictures from being enlarged. A 4000 x 2000 picture in a 1000 x 800 area
  // gets min(1, 0.25, 0.4) = 0.25 and shows at 1000 x 500.
  const double factor = std::min({1.0, area.width() / own.width(), area.height() / own.height()});
  const QSizeF shown = own * factor;
  return QRectF(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

// Pan and zoom both end here, so the viewer hears of each change of scale.
void ImageViewerPage::setTransform(const QTransform& transform) {
  m_transform = transform;
  update();
  if (m_onScale) m_onScale(transformScale(m_transform));
}

void ImageViewerPage::resizeEvent(QResizeEvent*) { decode(); }

void ImageViewerPage::paintEvent(QPaintEvent*) {
  decode();
  QPainter painter(this);
  if (m_image.isNull()) {
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                     Qt::AlignCenter | Qt::TextWordWrap, errorText());
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Set before the transform, so the margin stays fixed on the page; set after it, the clip would
  // move and grow with the picture.
  painter.setClipRect(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
  painter.setTransform(m_transform, true);
  painter.drawImage(imageRect(), m_image);
}

void ImageViewerPage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The press point measures the whole gesture, the last point the distance since the previous
  // move.
  m_press = event->position();
  m_last = event->position();
  m_moved = false;
}

void ImageViewerPage::mouseMoveEvent(QMouseEvent* event) {
  if (!m_press) return;
  const QPointF delta = event->position() - m_last;
  m_last = event->position();
  // More than 4 px makes it a drag, and it stays one until the next press, even if the pointer
  // returns to where it began.
  if ((event->position() - *m_press).manhattanLength() > 4) m_moved = true;
  if (transformScale(m_transform) > kViewerZoomed) {
    // Zoomed: the drag pans the picture, kept from leaving the area entirely.
    QTransform moved = m_transform * QTransform::fromTranslate(delta.x(), delta.y());
    const QRectF shown = moved.mapRect(imageRect());
    const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (shown.intersects(area)) setTransform(moved);
  }
}

void ImageViewerPage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_press) return QWidget::mouseReleaseEvent(event);
  // Taking the press out ends the gesture, so later moves are ignored until a new press.
  const QPointF start = *std::exchange(m_press, std::nullopt);
  const QPointF end = event->position();
  if (m_moved) {
    const double dx = end.x() - start.x();
    // Only an unzoomed page swipes; a zoomed one has used the drag for panning. On a page 1000
    // wide the drag must exceed 200 px, and dragging left asks for the next picture.
    if (transformScale(m_transform) <= kViewerZoomed && m_swipe &&
        std::abs(dx) > width() * kSwipeShare) {
      m_swipe(dx < 0 ? 1 : -1);
    }
    // A drag too short to swipe stops here too, so it is not taken for a closing click.
    return;
  }
  // A click on the picture itself does nothing; anywhere else on the page closes the viewer.
  const QRectF picture = m_image.isNull() ? QRectF() : m_transform.mapRect(imageRect());
  // Without a decoded picture the rectangle is empty and contains no point, so a click anywhere
  // closes.
  if (!picture.contains(end) && m_onClose) m_onClose();
}

// One wheel notch is 120 units and multiplies the scale by 1.2, so two notches give 1.44.
void ImageViewerPage::wheelEvent(QWheelEvent* event) {
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  const double current = transformScale(m_transform);
  const double wanted = std::clamp(current * std::pow(1.2, steps), kMinScale, kMaxScale);
  // Taken from the clamped scale: at a limit it becomes 1 and the picture stays where it is.
  const double factor = wanted / current;
  const QPointF at = event->position();
  // Moves the pointer to the origin, scales, and moves back, so the spot under the pointer stays
  // put. With the pointer at x 300 and a factor of 1.2, a point at 400 goes to 420. The left
  // operand applies first, so the order matters.
  QTransform zoomed = m_transform * QTransform::fromTranslate(-at.x(), -at.y()) *
                      QTransform::fromScale(factor, factor) *
                      QTransform::fromTranslate(at.x(), at.y());
  setTransform(zoomed);
}

ImageViewer::ImageViewer(QWidget* window, std::vector<ViewableImage> images, int initialIndex)
    : QWidget(window), m_images(std::move(images)) {
  setObjectName(QStringLiteral("image-viewer"));
  setAccessibleRole(this, QAccessible::Dialog);
  setAccessibleName(QStringLiteral("图片查看器"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  // The index is forced into range, but makePage reads the list at it, so at least one picture is
  // required; openImageViewer turns an empty list away.
  m_index = std::clamp(initialIndex, 0, std::max(0, count() - 1));
  // A single picture gets neither arrows nor counter, which is why later code tests those pointers
  // before use.
  if (count() >= 2) {
    m_previous =
        new ViewerButton(AppIcon::chevronLeft, QStringLiteral("上一张"), kArrowSide, true, this);
    m_next =
        new ViewerButton(AppIcon::chevronRight, QStringLiteral("下一张"), kArrowSide, true, this);
    connect(m_previous, &QAbstractButton::clicked, this, [this] { step(-1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { step(1); });
    auto* counter = new QLabel(this);
    counter->setTextFormat(Qt::PlainText);
    // The counter spans the full width, and clicks on that strip have to reach the page below.
    counter->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = counter->font();
    font.setPixelSize(12);
    counter->setFont(font);
    QPalette palette = counter->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 217));
    counter->setPalette(palette);
    counter->setAlignment(Qt::AlignCenter);
    m_counter = counter;
  }
  m_close = new ViewerButton(AppIcon::close, QStringLiteral("关闭"), kCloseSide, false, this);
  connect(m_close, &QAbstractButton::clicked, this, [this] { close(); });
  m_paging.setDuration(kPagingMs);
  m_paging.setStartValue(0.0);
  m_paging.setEndValue(1.0);
  m_paging.setEasingCurve(QEasingCurve::OutCubic);
  connect(&m_paging, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { slide(value.toDouble()); });
  connect(&m_paging, &QAbstractAnimation::finished, this, [this] { endSlide(); });
  // A child is not told when its window is resized, so the viewer listens in to keep covering it.
  window->installEventFilter(this);
  setGeometry(window->rect());
  m_page = makePage(m_index);
  layOut();
  syncControls();
  show();
  raise();
  // The arrow keys and Escape arrive only while the viewer or one of its children has focus.
  setFocus();
}

ImageViewer::~ImageViewer() {
  // The slide stops with the viewer; its end must not reach pages already gone.
  QObject::disconnect(&m_paging, nullptr, this, nullptr);
}

QString ImageViewer::counterText() const {
  return QStringLiteral("%1 / %2").arg(m_index + 1).arg(count());
}

ImageViewerPage* ImageViewer::makePage(int index) {
  auto* page = new ImageViewerPage(
      m_images[static_cast<size_t>(index)],
      [this, index](double scale) {
        // Only the page of the index shown reports its zoom.
        if (index == m_index) onScale(scale);
      },
      [this] { close(); }, this);
  page->setSwipe([this](int delta) {
    if (!swipeLocked()) step(delta);
  });
  page->setGeometry(rect());
  page->show();
  // A new child lies on top of its siblings and would cover the buttons and the counter.
  page->lower();
  return page;
}

// Places both pages for a progress from 0 to 1. Going forward at width 1000, progress 0.25 puts
// the leaving page at -250 and the coming one at 750; going back mirrors this.
void ImageViewer::slide(double progress) {
  if (!m_coming || !m_leaving) return;
  const int w = width();
  m_leaving->move(static_cast<int>(std::lround(-m_slideDirection * progress * w)), 0);
  m_coming->move(static_cast<int>(std::lround(m_slideDirection * (1 - progress) * w)), 0);
  // The page that covers more of the viewer is the one shown.
  if (progress > 0.5 && m_page != m_coming) {
    // Happens once per slide, because from here on the shown page is the coming one. The index
    // moves along with it, so scale reports from the old page are ignored.
    m_page = m_coming;
    m_index += m_slideDirection;
    m_scale = 1;
    syncControls();
  }
}

void ImageViewer::endSlide() {
  if (!m_coming) return;
  // Makes sure the switch to the coming page has happened before the old one is deleted; otherwise
  // the shown page could point at freed memory.
  slide(1);
  // A page that leaves the view is dropped; it comes back at the identity transform.
  delete std::exchange(m_leaving, nullptr);
  // Cleared before laying out, so that layOut takes its resting branch and gives the page the full
  // area.
  m_coming = nullptr;
  m_slideDirection = 0;
  layOut();
}

void ImageViewer::syncControls() {
  if (m_previous) m_previous->setEnabled(m_index >= 1);
  if (m_next) m_next->setEnabled(m_index < count() - 1);
  if (auto* counter = qobject_cast<QLabel*>(m_counter)) counter->setText(counterText());
}

void ImageViewer::step(int delta) {
  if (count() < 2) return;
  // A slide still running ends first: the step goes on from the page it brings.
  if (m_paging.state() != QAbstractAnimation::Stopped) m_paging.setCurrentTime(kPagingMs);
  // Jumping to the end time runs the final slide and endSlide within that call, so the index read
  // here is already the new one.
  const int target = m_index + delta;
  // The ends do not wrap around: a step past the first or last picture does nothing.
  if (target < 0 || target >= count()) return;
  if (m_page) m_page->resetTransform();
  if (m_scale > kViewerZoomed) update();
  m_scale = 1;
  m_slideDirection = target > m_index ? 1 : -1;
  m_leaving = m_page;
  m_coming = makePage(target);
  // makePage puts the new page over the full area; this moves it one width aside before the
  // animation starts.
  slide(0);
  m_paging.start();
}

void ImageViewer::onScale(double scale) {
  const bool was = m_scale > kViewerZoomed;
  m_scale = scale;
  // Repaints only when the scale crosses the zoomed threshold, not on each change.
  if ((scale > kViewerZoomed) != was) update();
}

// Reached from buttons, keys, page clicks and the viewer's own mouse release, so the flag turns
// repeated calls into nothing. Deletion is deferred because the caller is often a child still
// inside its own event handler, and those who wait on closed are told while the viewer still
// exists.
void ImageViewer::close() {
  if (m_closed) return;
  m_closed = true;
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  hide();
  emit closed();
  deleteLater();
}

void ImageViewer::layOut() {
  if (m_coming) {
    for (ImageViewerPage* page : {m_leaving, m_coming}) page->resize(size());
    // Recomputes both positions from the current progress, so a window resized during a slide
    // carries on at the new width.
    slide(m_paging.currentValue().toDouble());
  } else if (m_page) {
    m_page->setGeometry(rect());
  }
  // Both arrows are created together, so one check covers the two.
  if (m_previous) {
    m_previous->move(kArrowMargin, (height() - kArrowSide) / 2);
    m_next->move(width() - kArrowMargin - kArrowSide, (height() - kArrowSide) / 2);
  }
  if (m_counter) {
    const int h = m_counter->sizeHint().height();
    m_counter->setGeometry(0, height() - 24 - h, width(), h);
    m_counter->raise();
  }
  m_close->move(width() - kCloseInset - kCloseSide, kCloseInset);
  m_close->raise();
  if (m_previous) {
    m_previous->raise();
    m_next->raise();
  }
}

void ImageViewer::resizeEvent(QResizeEvent*) { layOut(); }

bool ImageViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  // The event is only observed; the window still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void ImageViewer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Not fully opaque: about 82% black, which leaves the window faintly visible around the picture.
  painter.fillRect(rect(), QColor(0, 0, 0, 209));
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
  // Holding an arrow key down moves one picture, not many.
  if (event->isAutoRepeat()) return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Left:
      step(-1);
      return;
    case Qt::Key_Right:
      step(1);
      return;
    case Qt::Key_Escape:
      close();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
  m_pressedOutside = event->button() == Qt::LeftButton;
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
  // A click closes when a left press began on the viewer itself and the pointer is still within it
  // at release. The flag is cleared either way, so an old press cannot count twice.
  if (std::exchange(m_pressedOutside, false) && rect().contains(event->position().toPoint()))
    close();
}

// The viewer is parented to the top-level window, so it covers all of it and not just the context
// widget. It deletes itself after closing; callers must neither delete the pointer nor use it past
// that.
ImageViewer* openImageViewer(QWidget* context, std::vector<ViewableImage> images,
                             int initialIndex) {
  if (images.empty() || !context || !context->window()) return nullptr;
  return new ImageViewer(context->window(), std::move(images), initialIndex);
}

// The pictures are taken by value, so the coroutine holds them without relying on the caller's
// variables. When no viewer can be opened it finishes at once.
QCoro::Task<void> showImageViewer(QWidget* context, std::vector<ViewableImage> images,
                                  int initialIndex) {
  ImageViewer* viewer = openImageViewer(context, std::move(images), initialIndex);
  if (!viewer) co_return;
  co_await qCoro(viewer, &ImageViewer::closed);
}

QCoro::Task<void> showSingleImageViewer(QWidget* context, QString path) {
  std::vector<ViewableImage> images;
  images.push_back(ViewableImage{std::move(path), std::nullopt});
  co_await showImageViewer(context, std::move(images));
}

}  // namespace norvalet::ui
