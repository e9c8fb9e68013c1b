// A panel that slides in from the right edge of the window over a dimmed layer.
//
// The layer covers the whole window below its caption (the band `reserveWindowCaption` keeps
// for the window's own buttons, which stay within reach) and stays as long as the panel is
// open: the rest of the
// window is dimmed with black at 12 % opacity, and that dimmed area is a button of its own (for
// the pointer and for the accessibility tree) that closes the layer, as Escape does. The panel
// enters from one full width beyond the right edge with an ease-out-cubic curve. `closed()`
// completes once, when the layer is dismissed or destroyed; the layer then deletes itself and
// the panel with it.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/async/shared_future.h"

class QVariantAnimation;

namespace norvalet::ui {

// The band at the top of `window` that holds its own caption and buttons; layers over the window
// leave it uncovered. None (0) unless the window's root says so.
void reserveWindowCaption(QWidget* window, int height);
int windowCaptionHeight(const QWidget* window);

class SideSheetLayer : public QWidget {
 public:
  static constexpr int kSlideMs = 160;
  static constexpr qreal kDimOpacity = 0.12;

  // `panel` is reparented into the layer; its width is its fixed or hinted width.
  SideSheetLayer(QWidget* context, QWidget* panel, const QString& barrierLabel);
  ~SideSheetLayer() override;

  SharedFuture<> closed() const { return m_closed.future(); }
  QWidget* panel() const { return m_panel; }
  QAbstractButton* barrier() const { return m_barrier; }
  bool sliding() const;
  void dismiss();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void focusPanel();
  // The window less the band of its caption.
  QRect coveredRect() const;
  int panelWidth() const;
  void place();

  QPointer<QWidget> m_panel;
  QAbstractButton* m_barrier;
  QVariantAnimation* m_slide;
  qreal m_offset = 1;  // the share of the panel's width still beyond the edge
  SharedPromise<> m_closed;
};

}  // namespace norvalet::ui
