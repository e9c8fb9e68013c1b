// Reminders of messages: the preset times, and the one scheduler of the window that shows a
// reminder's banner whatever conversation is open when it falls due.
//
// Design note. Reminders live in memory only (never stored or synced). Each has a wall-clock
// deadline; one timer waits for the soonest, but never longer than `kLongestWait`, and then
// compares the wall clock with the deadlines again. So a deadline weeks away never overflows a
// timer's millisecond count, and one that passed while the machine slept fires within that wait
// after the resume. Due reminders fire in deadline order, each once.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <expected>
#include <functional>

#include "ui/async/scheduler.h"

namespace norvalet::ui {

class AppState;

struct ReminderPreset {
  QString caption;
  QDateTime time;
};

// "30 分钟后", "1 小时后", "今晚 20:00" (only while 20:00 lies ahead today) and "明天 09:00".
QVector<ReminderPreset> reminderPresets(const QDateTime& now);

class ReminderScheduler {
 public:
  virtual ~ReminderScheduler() = default;
  // Fails with "必须是未来时间" for a moment in the past; now itself is accepted.
  virtual std::expected<void, QString> schedule(const QDateTime& at, const QString& body,
                                                const QString& conversationId,
                                                const QString& title) = 0;
  virtual QDateTime now() const = 0;
};

class TimerReminderScheduler final : public QObject, public ReminderScheduler {
 public:
  static constexpr Millis kLongestWait{60'000};
  using Sink = std::function<void(const QString& title, const QString& body,
                                  const QString& conversationId)>;

  TimerReminderScheduler(Sink sink, Scheduler& scheduler, QObject* parent = nullptr);
  ~TimerReminderScheduler() override;

  // The window's scheduler, kept beside its application state: banners through showBanner.
  static TimerReminderScheduler& of(AppState& state, Scheduler& scheduler = QtScheduler::instance());

  std::expected<void, QString> schedule(const QDateTime& at, const QString& body,
                                        const QString& conversationId,
                                        const QString& title) override;
  QDateTime now() const override;
  int pendingCount() const { return int(m_pending.size()); }
  // Compares the wall clock with the deadlines at once (after a resume, say).
  void recheck();

 private:
  struct Pending {
    qint64 deadlineMs;
    quint64 order;
    QString title;
    QString body;
    QString conversationId;
  };

  qint64 wallMs() const { return m_scheduler.wallClockMicros() / 1000; }
  void arm();
  void fireDue();

  Sink m_sink;
  Scheduler& m_scheduler;
  std::vector<Pending> m_pending;
  quint64 m_order = 0;
  ScheduledTimer m_timer;
};

}  // namespace norvalet::ui
