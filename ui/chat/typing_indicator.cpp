/*
 * Turns composer edits into typing and stop reports through one callback. Emptied text, the idle
 * timer and dispose() all go through stop(), which reports only while typing is active.
 */
#include "ui/chat/typing_indicator.h"

namespace norvalet::ui {

TypingThrottle::TypingThrottle(Scheduler& scheduler, std::function<void(bool)> onChanged,
                               Millis interval, Millis idleTimeout)
    : m_scheduler(scheduler),
      m_onChanged(std::move(onChanged)),
      m_interval(interval),
      m_idleTimeout(idleTimeout) {}

// Ends the wait without a stop report; an owner that wants one calls stop() or dispose() first.
TypingThrottle::~TypingThrottle() { m_idleTimer.cancel(); }

void TypingThrottle::edited(bool hasText) {
  if (m_disposed || !hasText) {
    stop();
    return;
  }
  const Micros now = m_scheduler.now();
  if (!m_active || !m_lastSentAt || now - *m_lastSentAt >= m_interval) {
    m_active = true;
    m_lastSentAt = now;
    m_onChanged(true);
  }
  m_idleTimer.cancel();
  m_idleTimer = m_scheduler.schedule(m_idleTimeout, [this] {
    m_idleTimer = ScheduledTimer();
    stop();
  });
}

void TypingThrottle::stop() {
  m_idleTimer.cancel();
  m_idleTimer = ScheduledTimer();
  if (!m_active) return;
  // The state is cleared before the callback, so a nested call to stop() finds nothing to report.
  m_active = false;
  m_lastSentAt.reset();
  m_onChanged(false);
}

void TypingThrottle::dispose() {
  stop();
  m_disposed = true;
}

bool typingHasText(const QString& text, bool group) { return !group && !text.trimmed().isEmpty(); }

QString typingTitle(bool typing, const QString& title) {
  return typing ? QStringLiteral("对方正在输入…") : title;
}

}  // namespace norvalet::ui
