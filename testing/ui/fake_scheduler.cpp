#include "testing/ui/fake_scheduler.h"

namespace norvalet::ui::testing {

FakeScheduler::FakeScheduler(qint64 wallStartMicros) : m_wallStart(wallStartMicros) {}

ScheduledTimer FakeScheduler::schedule(Millis delay, std::function<void()> callback) {
  auto state = std::make_shared<ScheduledTimer::State>();
  state->callback = std::move(callback);
  const Micros due = m_now + std::max<Micros>(delay, Micros(0));
  m_timers.emplace(std::make_pair(due, m_sequence++), state);
  return ScheduledTimer(state);
}

void FakeScheduler::advance(Millis delta) {
  const Micros target = m_now + delta;
  while (!m_timers.empty()) {
    auto first = m_timers.begin();
    if (first->first.first > target) break;
    m_now = std::max(m_now, first->first.first);
    auto state = first->second;
    m_timers.erase(first);
    fire(state);
  }
  m_now = target;
}

int FakeScheduler::pendingCount() const {
  int count = 0;
  for (const auto& [key, state] : m_timers) count += state->active ? 1 : 0;
  return count;
}

std::vector<Millis> FakeScheduler::pendingDelays() const {
  std::vector<Millis> out;
  for (const auto& [key, state] : m_timers) {
    if (state->active) out.push_back(std::chrono::duration_cast<Millis>(key.first - m_now));
  }
  return out;
}

}  // namespace norvalet::ui::testing
