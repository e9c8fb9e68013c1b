// The bar that takes the composer's place while a voice message is recorded: a red dot, the
// elapsed time, the live level meter, "取消" and "发送". Escape cancels.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QVector>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace norvalet::ui {

class VoiceRecorder;

// The elapsed time as "mm:ss".
QString voiceElapsedText(int elapsedMs);

// The meter's bars for a width and height: 2 px wide, 4 px apart, ending at the right edge, the
// newest level rightmost; at most 60.
QVector<QRectF> levelBars(int width, int height, const QVector<double>& levels);

class VoiceLevelMeter : public QWidget {
 public:
  explicit VoiceLevelMeter(QWidget* parent = nullptr);
  void setLevels(QVector<double> levels);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVector<double> m_levels;
};

class VoiceRecordBar : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceRecordBar(VoiceRecorder& recorder, QWidget* parent = nullptr);

  QAbstractButton* cancelButton() const { return m_cancel; }
  QAbstractButton* sendButton() const { return m_send; }
  VoiceLevelMeter* meter() const { return m_meter; }
  QString elapsedText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void sync();

  QPointer<VoiceRecorder> m_recorder;
  QLabel* m_elapsed;
  VoiceLevelMeter* m_meter;
  QAbstractButton* m_cancel;
  QAbstractButton* m_send;
};

}  // namespace norvalet::ui
