/*
 * Works out the preset times and keeps waiting reminders in memory behind a single timer.
 * Scheduling checks the time, queues the reminder and sets the timer for the soonest deadline.
 * When it fires, the due reminders leave the queue, the timer is set for the rest, and the sink
 * gets the due ones in order.
 */
#include "ui/chat/message_reminders.h"

#include <algorithm>
#include <tuple>

#include "ui/app/app_state.h"

namespace norvalet::ui {

QVector<ReminderPreset> reminderPresets(const QDateTime& now) {
  QVector<ReminderPreset> presets;
  presets.push_back({QStringLiteral("30 分钟后"), now.addSecs(30 * 60)});
  presets.push_back({QStringLiteral("1 小时后"), now.addSecs(60 * 60)});
  const QDateTime tonight(now.date(), QTime(20, 0), now.timeSpec());
  // At 19:59 this preset is there, at 20:00 sharp it isn't.
  if (tonight > now) presets.push_back({QStringLiteral("今晚 20:00"), tonight});
  presets.push_back(
      {QStringLiteral("明天 09:00"), QDateTime(now.date().addDays(1), QTime(9, 0), now.timeSpec())});
  return presets;
}

TimerReminderScheduler::TimerReminderScheduler(Sink sink, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_sink(std::move(sink)), m_scheduler(scheduler) {}

TimerReminderScheduler::~TimerReminderScheduler() { m_timer.cancel(); }

// Each AppState owns one instance, found again by its object name. The scheduler argument matters
// only when it is created.
TimerReminderScheduler& TimerReminderScheduler::of(AppState& state, Scheduler& scheduler) {
  static const char* kName = "norvalet-message-reminders";
  if (auto* found = state.findChild<TimerReminderScheduler*>(QLatin1String(kName),
                                                             Qt::FindDirectChildrenOnly))
    return *found;
  QPointer<AppState> owner(&state);
  auto* made = new TimerReminderScheduler(
      [owner](const QString& title, const QString& body, const QString&) {
        if (owner) owner->showBanner(title + QStringLiteral("：") + body);
      },
      scheduler, &state);
  made->setObjectName(QLatin1String(kName));
  return *made;
}

QDateTime TimerReminderScheduler::now() const {
  return QDateTime::fromMSecsSinceEpoch(wallMs()).toLocalTime();
}

std::expected<void, QString> TimerReminderScheduler::schedule(const QDateTime& at,
                                                              const QString& body,
                                                              const QString& conversationId,
                                                              const QString& title) {
  if (!at.isValid()) return std::unexpected(QStringLiteral("at: 必须是未来时间"));
  const qint64 deadline = at.toMSecsSinceEpoch();
  // A deadline equal to the current millisecond passes and gets a wait of 0.
  if (deadline < wallMs()) return std::unexpected(QStringLiteral("at: 必须是未来时间"));
  m_pending.push_back({deadline, ++m_order, title, body, conversationId});
  arm();
  return {};
}

void TimerReminderScheduler::recheck() { fireDue(); }

void TimerReminderScheduler::arm() {
  m_timer.cancel();
  if (m_pending.empty()) return;
  qint64 soonest = m_pending.front().deadlineMs;
  for (const Pending& p : m_pending) soonest = std::min(soonest, p.deadlineMs);
  // An overdue deadline gives 0 instead of a negative wait. One beyond kLongestWait wakes the
  // timer early, and fireDue() then arms it again.
  const Millis wait = std::clamp<Millis>(Millis(soonest - wallMs()), Millis(0), kLongestWait);
  QPointer<TimerReminderScheduler> self(this);
  m_timer = m_scheduler.schedule(wait, [self] {
    if (self) self->fireDue();
  });
}

void TimerReminderScheduler::fireDue() {
  const qint64 now = wallMs();
  auto rest = std::stable_partition(m_pending.begin(), m_pending.end(),
                                    [now](const Pending& p) { return p.deadlineMs > now; });
  std::vector<Pending> due(std::make_move_iterator(rest), std::make_move_iterator(m_pending.end()));
  m_pending.erase(rest, m_pending.end());
  // The order number grows with each reminder, so equal deadlines are delivered as they were
  // scheduled.
  std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
    return std::tie(a.deadlineMs, a.order) < std::tie(b.deadlineMs, b.order);
  });
  // The queue and timer are settled before the sink runs, so a sink that schedules another
  // reminder doesn't disturb the list being walked.
  arm();
  for (const Pending& p : due) {
    if (m_sink) m_sink(p.title, p.body, p.conversationId);
  }
}

}  // namespace norvalet::ui
