/*
 * Shows a running recording and passes the user's commands back to the recorder. State flows one
 * way: the recorder's `changed` signal runs sync, which pulls the elapsed time, the levels and the
 * busy flag into the child widgets, and the meter turns its levels into rectangles through
 * levelBars when it paints. Commands flow the other way, as calls to cancel and finish; the bar
 * changes no recording state itself.
 */
#include "ui/composer/voice_record_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/composer/voice_recorder.h"
#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

namespace {

// A slot of 4 px holds a bar of 2 px and a gap of 2 px.
constexpr int kBarPitch = 4;
constexpr int kBarWidth = 2;

// The red dot, a widget of its own so that assistive technology can name it.
class RecordingDot : public QWidget {
 public:
  explicit RecordingDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(8, 8);
    setAccessibleRole(this, QAccessible::StaticText);
    setAccessibleName(QStringLiteral("正在录音"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE5, 0x48, 0x4D));
    painter.drawEllipse(rect());
  }
};

}  // namespace

// Cuts to whole seconds and never rounds up: 7999 ms gives "00:07", 60000 ms gives "01:00".
QString voiceElapsedText(int elapsedMs) {
  const int minutes = elapsedMs / 60000;
  const int seconds = (elapsedMs / 1000) % 60;
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10,
                                                                          QLatin1Char('0'));
}

QVector<QRectF> levelBars(int width, int height, const QVector<double>& levels) {
  // A width of 100 has room for 25 bars, 1000 is capped at 60, and 3 gives none.
  const int count = std::clamp(width / kBarPitch, 0, VoiceRecorder::kLevelCount);
  QVector<QRectF> bars;
  bars.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Lines up the ends of both rows. With 25 bars and 3 levels, bars 0 to 21 get a negative index
    // and count as silence; with 60 levels, bar 0 shows level 35 and the older ones are left out.
    const int index = i + int(levels.size()) - count;
    const double level = index >= 0 ? std::clamp(levels[index], 0.0, 1.0) : 0.0;
    // Silence still shows as a bar of 2 px; at height 32, level 0.5 gives 17 and level 1 the full
    // 32.
    const double barHeight = level * (height - 2) + 2;
    // The centre of the bar: for width 100 the last one is at 100 - 4 + 2 = 98 and covers 97 to
    // 99.
    const double x = width - kBarPitch * (count - i) + 2;
    bars.push_back(QRectF(x - kBarWidth / 2.0, (height - barHeight) / 2, kBarWidth, barHeight));
  }
  return bars;
}

VoiceLevelMeter::VoiceLevelMeter(QWidget* parent) : QWidget(parent) {
  setFixedHeight(32);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleRole(this, QAccessible::Animation);
  setAccessibleName(QStringLiteral("麦克风实时波形"));
}

void VoiceLevelMeter::setLevels(QVector<double> levels) {
  m_levels = std::move(levels);
  update();
}

void VoiceLevelMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kAccentColor));
  for (const QRectF& bar : levelBars(width(), height(), m_levels)) {
    // A radius of half the width rounds the ends fully, so silence is drawn as a dot.
    painter.drawRoundedRect(bar, kBarWidth / 2.0, kBarWidth / 2.0);
  }
}

VoiceRecordBar::VoiceRecordBar(VoiceRecorder& recorder, QWidget* parent)
    : QWidget(parent), m_recorder(&recorder) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleRole(this, QAccessible::ToolBar);
  setAccessibleName(QStringLiteral("录音"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(10);
  row->addWidget(new RecordingDot(this));
  m_elapsed = new QLabel(this);
  m_elapsed->setTextFormat(Qt::PlainText);
  row->addWidget(m_elapsed);
  m_meter = new VoiceLevelMeter(this);
  row->addWidget(m_meter, 1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setAccessibleName(QStringLiteral("取消"));
  cancel->setFlat(true);
  m_cancel = cancel;
  row->addWidget(cancel);
  auto* send = new QPushButton(QStringLiteral("发送"), this);
  send->setAccessibleName(QStringLiteral("发送"));
  m_send = send;
  row->addWidget(send);
  // m_recorder is a QPointer and turns null if the recorder is destroyed before the bar, hence the
  // test in both handlers.
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (m_recorder) m_recorder->cancel();
  });
  connect(send, &QAbstractButton::clicked, this, [this] {
    if (m_recorder) m_recorder->finish();
  });
  connect(&recorder, &VoiceRecorder::changed, this, [this] { sync(); });
  // The recorder may already be starting when the bar is made, and no signal would come for that
  // earlier change.
  sync();
}

QString VoiceRecordBar::elapsedText() const { return m_elapsed->text(); }

// "发送" is off while the recorder starts, stops or cancels. "取消" stays on, so that a start still
// waiting for its answer can be given up.
void VoiceRecordBar::sync() {
  if (!m_recorder) return;
  m_elapsed->setText(voiceElapsedText(m_recorder->elapsedMs()));
  m_meter->setLevels(m_recorder->levels());
  m_send->setEnabled(!m_recorder->busy());
}

// Escape pressed on a focused button arrives here too, as Qt hands a key the button ignores to its
// parent.
void VoiceRecordBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_recorder) {
    m_recorder->cancel();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void VoiceRecordBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Without the focus, Escape would go to whichever widget held it before the bar appeared.
  setFocus(Qt::OtherFocusReason);
}

}  // namespace norvalet::ui
