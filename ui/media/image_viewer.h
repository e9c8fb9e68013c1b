// The in-window image viewer: a layer over the whole window, dimmed, that shows one picture or a
// row of pictures to page through, with zoom and pan, arrows, a page counter and a close button.
// The chat opens it for a picture when the media window cannot open; favorites and moments open
// it for their pictures.
//
// Design note. The viewer holds the index of the page shown and the zoom that page last reported
// (1 at first). While the zoom is above 1.01 a drag pans the picture instead of turning the page;
// a page change (arrow, key, swipe) returns the page to the identity transform and the zoom to 1.
// Paging slides: the next page comes in beside the shown one and both move a page's width over
// 160 ms, easing out. The index (counter, arrows, keys) follows once the incoming page covers
// more than half of the viewer; the leaving page is dropped when the slide ends. A step while a
// slide runs first ends that slide, so at most two pages exist.
// Closing (the close button, Escape, a click on the dark area or the 48 px margin) happens once
// and completes the wait of whoever opened it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTransform>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>
#include <vector>

namespace norvalet::ui {

struct ViewableImage {
  QString path;
  std::optional<QString> semanticLabel;
};

inline constexpr double kViewerZoomed = 1.01;

// The largest scale on either axis of a transform.
double transformScale(const QTransform& transform);

class ImageViewerPage : public QWidget {
 public:
  static constexpr int kMargin = 48;
  static constexpr double kMinScale = 0.5;
  static constexpr double kMaxScale = 6.0;

  ImageViewerPage(ViewableImage image, std::function<void(double)> onScale,
                  std::function<void()> onClose, QWidget* parent);

  const QTransform& transform() const { return m_transform; }
  void setTransform(const QTransform& transform);
  void resetTransform() { setTransform(QTransform()); }
  bool decoded() const { return !m_image.isNull(); }
  QString errorText() const;
  // Where the picture is drawn at the identity transform.
  QRectF imageRect() const;
  // Swipes are the viewer's while the page is not zoomed.
  void setSwipe(std::function<void(int)> swipe) { m_swipe = std::move(swipe); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void decode();

  ViewableImage m_source;
  QImage m_image;
  QTransform m_transform;
  std::function<void(double)> m_onScale;
  std::function<void()> m_onClose;
  std::function<void(int)> m_swipe;
  std::optional<QPointF> m_press;
  QPointF m_last;
  bool m_moved = false;
  QSize m_decodedFor;
};

class ImageViewer : public QWidget {
  Q_OBJECT

 public:
  ImageViewer(QWidget* window, std::vector<ViewableImage> images, int initialIndex);
  ~ImageViewer() override;

  int index() const { return m_index; }
  int count() const { return static_cast<int>(m_images.size()); }
  double scale() const { return m_scale; }
  ImageViewerPage* page() const { return m_page; }
  QAbstractButton* previousButton() const { return m_previous; }
  QAbstractButton* nextButton() const { return m_next; }
  QAbstractButton* closeButton() const { return m_close; }
  QString counterText() const;
  bool swipeLocked() const { return m_scale > kViewerZoomed; }
  // The slide between two pages (tests drive it by its current time).
  static constexpr int kPagingMs = 160;
  QVariantAnimation* pagingAnimation() { return &m_paging; }
  // The page sliding out, while a slide runs.
  ImageViewerPage* leavingPage() const { return m_leaving; }

  void step(int delta);
  void onScale(double scale);
  void close();

 Q_SIGNALS:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ImageViewerPage* makePage(int index);
  void slide(double progress);
  void endSlide();
  void layOut();
  void syncControls();

  std::vector<ViewableImage> m_images;
  int m_index = 0;
  double m_scale = 1;
  ImageViewerPage* m_page = nullptr;
  // While a slide runs: the page going, the page coming and the direction (+1 to the next).
  ImageViewerPage* m_leaving = nullptr;
  ImageViewerPage* m_coming = nullptr;
  int m_slideDirection = 0;
  QVariantAnimation m_paging;
  QAbstractButton* m_previous = nullptr;
  QAbstractButton* m_next = nullptr;
  QAbstractButton* m_close = nullptr;
  QWidget* m_counter = nullptr;
  bool m_closed = false;
  bool m_pressedOutside = false;
};

// Shows the viewer over the window of `context`; none (and nothing shown) for an empty list.
ImageViewer* openImageViewer(QWidget* context, std::vector<ViewableImage> images,
                             int initialIndex = 0);
// The same, completing when the viewer closes.
QCoro::Task<void> showImageViewer(QWidget* context, std::vector<ViewableImage> images,
                                  int initialIndex = 0);
QCoro::Task<void> showSingleImageViewer(QWidget* context, QString path);

}  // namespace norvalet::ui
