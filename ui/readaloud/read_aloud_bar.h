// The bar over the composer while messages are read aloud: "正在朗读 · 停止". It takes no space
// while nothing is read.
#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace norvalet::ui {

class ReadAloudController;

class ReadAloudBar : public QWidget {
  Q_OBJECT

 public:
  explicit ReadAloudBar(ReadAloudController& controller, QWidget* parent = nullptr);

  QAbstractButton* stopButton() const { return m_stop; }

 private:
  void sync();

  QPointer<ReadAloudController> m_controller;
  QAbstractButton* m_stop;
};

}  // namespace norvalet::ui
