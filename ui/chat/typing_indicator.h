// Telling the peer that the user is typing, without a report per keystroke: a typing report at
// most once per interval while edits keep coming, and one stop report after the idle timeout, at
// once when the text is emptied, or when the owner stops it (send, focus loss, another
// conversation, the pane closing).
//
// States: idle (no report standing, no timer) -> typing (a typing report made, the idle timer
// running; every edit restarts the timer and reports again once the interval has passed) -> idle
// (one stop report) ; disposed (no report ever again). A stop report only ever follows a typing
// report. The idle timer is cancelled whenever a newer edit or a stop replaces it, so a superseded
// wait never reports.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "ui/async/scheduler.h"

namespace norvalet::ui {

class TypingThrottle {
 public:
  static constexpr Millis kInterval{2000};
  static constexpr Millis kIdleTimeout{4000};

  TypingThrottle(Scheduler& scheduler, std::function<void(bool active)> onChanged,
                 Millis interval = kInterval, Millis idleTimeout = kIdleTimeout);
  ~TypingThrottle();
  TypingThrottle(const TypingThrottle&) = delete;
  TypingThrottle& operator=(const TypingThrottle&) = delete;

  // After every change of the composer's content; hasText is false when nothing is left to
  // report (empty or blank text, a group conversation).
  void edited(bool hasText);
  void stop();
  void dispose();

  bool active() const { return m_active; }

 private:
  Scheduler& m_scheduler;
  std::function<void(bool)> m_onChanged;
  Millis m_interval;
  Millis m_idleTimeout;
  std::optional<Micros> m_lastSentAt;
  ScheduledTimer m_idleTimer;
  bool m_active = false;
  bool m_disposed = false;
};

// What the composer reports: typing only outside groups and only for text that is not blank.
bool typingHasText(const QString& text, bool group);

// The header's title of a one-to-one conversation while the peer types, else the title.
QString typingTitle(bool typing, const QString& title);

}  // namespace norvalet::ui
