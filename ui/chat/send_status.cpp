/*
 * Follows one outgoing message through sending, failure and retry, and draws the result. New
 * messages given to update() and the timers change the flags of SendStatus, which then emits
 * changed(); SendStatusIndicator answers by discarding its children and building new ones from
 * view(). A press on a retry control goes back to the status, which awaits the transmit callback;
 * the message's new state does not come from that answer but through update(). The spinner runs on
 * the same scheduler as the status's timer.
 */
#include "ui/chat/send_status.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <cmath>
#include <utility>

#include "ui/design/theme_follow.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

constexpr Micros kPendingLabelDelay{1'500'000};
constexpr Millis kSentNoticeTime{2000};

// Delivered counts too, so a failed message whose next update already says delivered still gets
// its notice.
bool isSent(MessageState state) {
  return state == MessageState::sent || state == MessageState::delivered;
}

}  // namespace

SendStatus::SendStatus(Shared<MessageSummary> message, Scheduler& scheduler, Transmit transmit,
                       ShowBanner showBanner, QObject* parent)
    : QObject(parent),
      m_message(std::move(message)),
      m_scheduler(scheduler),
      m_transmit(std::move(transmit)),
      m_showBanner(std::move(showBanner)) {
  // Taken from the first message, so that a status created for a failed message gives the notice
  // on a first update to sent.
  m_wasFailed = m_message->state == MessageState::failed;
  schedulePendingLabel();
}

SendStatus::~SendStatus() { m_timer.cancel(); }

bool SendStatus::isText() const { return m_message->kind == QLatin1String("text"); }

void SendStatus::replaceTimer(Millis delay, std::function<void()> callback) {
  m_timer.cancel();
  m_timer = m_scheduler.schedule(delay, std::move(callback));
}

// Works out how much of the delay is left. A message stored 1,000,000 µs ago has 500,000 µs left
// and gets a 500 ms timer; one stored 2 s ago has a negative remainder and sets the flag at once.
// That path emits nothing: update() emits after it, and in the constructor nobody is connected
// yet.
void SendStatus::schedulePendingLabel() {
  if (isText()) return;
  const Micros sinceStored{m_scheduler.wallClockMicros() -
                           m_message->sentAt.time_since_epoch().count()};
  const Micros remaining = kPendingLabelDelay - sinceStored;
  if (remaining.count() > 0) {
    // Rounded up, so the label never shows before its time.
    const Millis delay = std::chrono::ceil<Millis>(remaining);
    replaceTimer(delay, [this] {
      m_showPendingLabel = true;
      emit changed();
    });
  } else {
    m_showPendingLabel = true;
  }
}

void SendStatus::update(Shared<MessageSummary> message) {
  m_message = std::move(message);
  if (isText()) {
    emit changed();
    return;
  }
  const MessageState state = m_message->state;
  if (state == MessageState::pending) {
    schedulePendingLabel();
  } else if (m_wasFailed && isSent(state)) {
    m_showSentNotice = true;
    replaceTimer(kSentNoticeTime, [this] {
      m_showSentNotice = false;
      emit changed();
    });
  }
  // Set after the test above, which needs the state before this update. A pending update clears
  // it, so only a direct step from failed to sent or delivered gives the notice.
  m_wasFailed = state == MessageState::failed;
  emit changed();
}

SendStatusView SendStatus::view() const {
  const MessageState state = m_message->state;
  if (isText()) {
    // During a retry the message itself may still say failed, so m_retrying has to be asked before
    // the failed state.
    if (state == MessageState::pending || m_retrying) return SendStatusView::spinner;
    if (state == MessageState::failed) return SendStatusView::failureIcon;
    return SendStatusView::nothing;
  }
  if (state == MessageState::failed) return SendStatusView::failedLine;
  if (state == MessageState::pending && m_showPendingLabel) return SendStatusView::pendingLine;
  if (m_showSentNotice) return SendStatusView::sentNotice;
  return SendStatusView::nothing;
}

QCoro::Task<> SendStatus::retry() {
  if (m_retrying || !m_transmit) co_return;
  m_retrying = true;
  emit changed();
  // The status may be deleted while the send runs. What is needed after the wait is therefore
  // copied into the coroutine first, and members are touched only while self is not null. The copy
  // of the callback also keeps it alive during the wait, as a coroutine lambda reads its captures
  // from the callable itself.
  QPointer<SendStatus> self(this);
  const QString msgId = m_message->msgId;
  const Transmit transmit = m_transmit;
  const ShowBanner showBanner = m_showBanner;
  std::exception_ptr failure;
  try {
    std::optional<QString> error = co_await transmit(msgId);
    if (error && self && showBanner) showBanner(*error);
  } catch (...) {
    // Held back until m_retrying is cleared; rethrown at once, it would leave the spinner showing
    // and block further retries.
    failure = std::current_exception();
  }
  if (self) {
    m_retrying = false;
    emit changed();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> SendStatus::retryFromLine() {
  if (!m_transmit) co_return;
  // Read before the wait, since update() can replace the message while the send runs.
  const bool reportError = m_message->state == MessageState::failed;
  QPointer<SendStatus> self(this);
  const ShowBanner showBanner = m_showBanner;
  const Transmit transmit = m_transmit;
  const QString msgId = m_message->msgId;
  std::optional<QString> error = co_await transmit(msgId);
  if (reportError && error && self && showBanner) showBanner(*error);
}

namespace {

constexpr int kIndicatorBox = 28;
constexpr QRgb kFailureRed = 0xFFFA5151;

// The alertCircle icon that sends the message again.
class RetryIconButton : public QAbstractButton {
 public:
  explicit RetryIconButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kIndicatorBox, kIndicatorBox);
    setCursor(Qt::PointingHandCursor);
    // A fixed text of our own, escaped all the same as every tooltip is.
    setToolTip(kRetryTooltip.toHtmlEscaped());
    setAccessibleName(kRetryTooltip);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor color = QColor::fromRgba(kFailureRed);
    if (!isEnabled()) color.setAlphaF(0.4f);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::alertCircle, AppIconVariant::outline))
      paintAppIcon(painter, QRectF(4, 4, 20, 20), *glyph, color);
  }
};

QLabel* smallLine(const QString& text, std::optional<QColor> color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  followTextSize(label, 10);
  if (color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *color);
    label->setPalette(palette);
  }
  return label;
}

}  // namespace

SendingSpinner::SendingSpinner(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), m_scheduler(scheduler) {
  setFixedSize(kIndicatorBox, kIndicatorBox);
  setAccessibleName(kSendingLabel);
}

SendingSpinner::~SendingSpinner() { m_step.cancel(); }

double SendingSpinner::angle() const {
  const qint64 millis = std::chrono::duration_cast<Millis>(m_scheduler.now()).count();
  // At 1250 ms the ring is 250 ms into its turn: 250 * 360 / 1000 = 90 degrees.
  return static_cast<double>(millis % kTurnMs) * 360.0 / kTurnMs;
}

// isVisible() stays true for a ring scrolled or clipped out of view; the empty visible region
// tells that case.
bool SendingSpinner::onScreen() const { return isVisible() && !visibleRegion().isEmpty(); }

void SendingSpinner::scheduleStep() {
  if (m_step.isActive()) return;
  m_step = m_scheduler.schedule(Millis(kStepMs), [this] {
    if (!onScreen()) return;
    update();
    scheduleStep();
  });
}

void SendingSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (onScreen()) scheduleStep();
}

void SendingSpinner::hideEvent(QHideEvent* event) {
  m_step.cancel();
  QWidget::hideEvent(event);
}

void SendingSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0xFF9E9E9E));
  pen.setWidthF(1.5);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // A 1.5 wide pen reaches 0.75 to each side of its path: 12.5 + 1.5 gives the 14 wide ring, and
  // (28 - 14) / 2 + 0.75 = 7.75 centres it.
  const QRectF ring(7.75, 7.75, 12.5, 12.5);
  // Qt counts angles counter-clockwise from three o'clock, in sixteenths of a degree.
  const int start = static_cast<int>(std::lround((90.0 - angle()) * 16));
  painter.drawArc(ring, start, -270 * 16);
  scheduleStep();
}

SendStatusIndicator::SendStatusIndicator(SendStatus* status, QWidget* parent)
    : QWidget(parent), m_status(status) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  connect(status, &SendStatus::changed, this, [this] { rebuild(); });
  rebuild();
}

void SendStatusIndicator::rebuild() {
  QLayout* layout = this->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // The retry button may be the one whose press led here: it goes once its event is over.
    if (QWidget* widget = item->widget()) {
      // Hiding a shown spinner runs its hideEvent, which cancels its step now rather than at the
      // deferred deletion.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  m_retry = nullptr;
  m_spinner = nullptr;
  // Once the status is gone the view is nothing, so the cases below that use status have a live
  // one.
  m_shown = m_status ? m_status->view() : SendStatusView::nothing;
  SendStatus* status = m_status;
  switch (m_shown) {
    case SendStatusView::nothing:
      break;
    case SendStatusView::spinner:
      m_spinner = new SendingSpinner(status->scheduler(), this);
      layout->addWidget(m_spinner);
      break;
    case SendStatusView::failureIcon: {
      auto* button = new RetryIconButton(this);
      button->setEnabled(status->canRetry());
      // The status is the connection's context, so the connection ends with it and the lambda's
      // pointer is not used after that. The dropped task runs on by itself.
      connect(button, &QAbstractButton::clicked, status, [status] { status->retry(); });
      m_retry = button;
      layout->addWidget(button);
      break;
    }
    case SendStatusView::failedLine:
    case SendStatusView::pendingLine: {
      const bool failed = m_shown == SendStatusView::failedLine;
      layout->addWidget(failed ? smallLine(kFailedLine, QColor::fromRgba(kFailureRed), this)
                               : smallLine(kPendingLine, std::nullopt, this));
      if (status->canRetry()) {
        auto* button = new QPushButton(kRetryButton, this);
        button->setFlat(true);
        followTextSize(button, 10);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, status, [status] { status->retryFromLine(); });
        m_retry = button;
        layout->addWidget(button);
      }
      break;
    }
    case SendStatusView::sentNotice:
      layout->addWidget(smallLine(kSentNotice, std::nullopt, this));
      break;
  }
  setVisible(m_shown != SendStatusView::nothing);
  updateGeometry();
}

}  // namespace norvalet::ui
