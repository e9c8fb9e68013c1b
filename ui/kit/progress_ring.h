// The small turning ring of a step that is running: loads, sign-outs, links, searches.
#pragma once

#include <QWidget>

class QTimer;

namespace norvalet::ui {

class ProgressRing : public QWidget {
 public:
  explicit ProgressRing(int side, qreal stroke = 2, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  qreal m_stroke;
  int m_angle = 0;
  QTimer* m_timer;
};

}  // namespace norvalet::ui
