// A dialog inside the window: a barrier over the whole host, less the window's caption band whose
// buttons stay within reach, with one card in its middle. While it is open the content beneath
// takes no pointer input and Tab stays among the card's controls. A click on the barrier and
// Escape each close it only when allowed. The layer deletes itself once closed; `closed` is
// emitted exactly once, also when the host goes first.
//
// Dialogs open over the nearest ancestor marked as a dialog host (the content under the client
// version gate), so that the gate's blocked screen lies above every one of them.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace norvalet::ui {

class ModalLayer : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    // The barrier's black at this opacity in the dark theme and the light one.
    qreal darkBarrier = 0.4;
    qreal lightBarrier = 0.2;
    bool barrierCloses = true;
    bool escapeCloses = true;
    // The card's size for the space the host offers; by default the card's own wish bounded by
    // the host less 24 on each side.
    std::function<QSize(QSize host)> cardSize;
  };

  // The card becomes the layer's child; the layer is shown at once over `host`.
  ModalLayer(QWidget* host, QWidget* card, Options options);
  ~ModalLayer() override;

  static void markDialogHost(QWidget* widget);
  // The widget a dialog opened from `from` covers.
  static QWidget* dialogHost(QWidget* from);

  QWidget* card() const { return m_card; }
  bool barrierCloses() const { return m_options.barrierCloses; }
  bool escapeCloses() const { return m_options.escapeCloses; }
  bool isClosed() const { return m_closed; }
  // Removes the layer; a second call does nothing.
  void closeLayer();
  // Lays the card out again (its wished size changed).
  void relayout();

 Q_SIGNALS:
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QRect coveredRect() const;

  QPointer<QWidget> m_host;
  QWidget* m_card;
  Options m_options;
  bool m_closed = false;
};

}  // namespace norvalet::ui
