/*
 * Turns the latest summary of an outgoing message into one SendStatusView. Besides the summary,
 * view() reads flags that a running retry and a shared timer flip, and those flips emit changed()
 * so that listeners read view() again. Text messages leave each timer path early and depend on the
 * message state and m_retrying alone. Both retries are coroutines that may outlive the object, so
 * they work on copies and check a QPointer after the wait.
 */
#include "ui/sections/send_status.h"

#include <QPointer>
#include <chrono>
#include <utility>

namespace norvalet::ui {
namespace {

constexpr Micros kPendingLabelDelay{1'500'000};
constexpr Millis kSentNoticeTime{2000};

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
  m_wasFailed = m_message->state == MessageState::failed;
  schedulePendingLabel();
}

// The timer callbacks capture this, so a timer left running would call into a destroyed object.
SendStatus::~SendStatus() { m_timer.cancel(); }

bool SendStatus::isText() const { return m_message->kind == QLatin1String("text"); }

void SendStatus::replaceTimer(Millis delay, std::function<void()> callback) {
  m_timer.cancel();
  m_timer = m_scheduler.schedule(delay, std::move(callback));
}

void SendStatus::schedulePendingLabel() {
  if (isText()) return;
  // With 400'000 µs gone since sentAt, 1'100'000 remain and the timer gets 1100 ms; at 1'500'000
  // or more the flag is set at once, without a signal from here.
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
  // Written after the test above, which needs the state of the previous update.
  m_wasFailed = state == MessageState::failed;
  emit changed();
}

SendStatusView SendStatus::view() const {
  const MessageState state = m_message->state;
  if (isText()) {
    // m_retrying is tested before the failed state, so the spinner covers the icon while the
    // summary still says failed.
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
  // Members must not be touched after the co_await unless self is still set, hence the local
  // copies.
  QPointer<SendStatus> self(this);
  const QString msgId = m_message->msgId;
  const Transmit transmit = m_transmit;
  const ShowBanner showBanner = m_showBanner;
  std::exception_ptr failure;
  try {
    std::optional<QString> error = co_await transmit(msgId);
    if (error && self && showBanner) showBanner(*error);
  } catch (...) {
    // Kept rather than thrown on, so that m_retrying is cleared on this path too.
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
  // Read before the wait, because update() may replace the summary during it.
  const bool reportError = m_message->state == MessageState::failed;
  QPointer<SendStatus> self(this);
  const ShowBanner showBanner = m_showBanner;
  const Transmit transmit = m_transmit;
  const QString msgId = m_message->msgId;
  std::optional<QString> error = co_await transmit(msgId);
  if (reportError && error && self && showBanner) showBanner(*error);
}

}  // namespace norvalet::ui
