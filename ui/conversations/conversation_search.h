// The search behind the conversation list's field: the account's messages, favorites and moments
// for the typed text, shown below the conversation rows in three groups whose rows open the hit.
//
// Design note. State: the three hit lists, a generation raised on every change of the query, the
// pending 200 ms timer. Invariants: a change empties the hits and cancels the timer; one pass
// starts the three searches together and stores their answers together, and only while its
// generation is still current (a late pass is dropped whole).
#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>
#include <functional>
#include <vector>

#include "ui/app/models.h"
#include "ui/async/scheduler.h"

class QVBoxLayout;

namespace norvalet::ui {

class AppState;

struct ConversationSearchOpeners {
  // A message hit: its conversation, opened at that message.
  std::function<void(const QString& convId, const QString& msgId)> message;
  std::function<void(QWidget* context, const FavoriteSummary& favorite)> favorite;
  std::function<void(QWidget* context, const MomentPost& post)> moment;
};

class ConversationSearchHits : public QWidget {
 public:
  static constexpr Millis kDelay{200};

  explicit ConversationSearchHits(QWidget* parent = nullptr);
  ~ConversationSearchHits() override;

  // The state whose search slots answer; none leaves every kind empty.
  void setState(AppState* state) { m_state = state; }
  void setScheduler(Scheduler& scheduler) { m_scheduler = &scheduler; }
  void setOpeners(ConversationSearchOpeners openers) { m_openers = std::move(openers); }
  void setQuery(const QString& text);

  bool empty() const { return m_messages.empty() && m_favorites.empty() && m_moments.empty(); }
  const std::vector<MessageSearchHit>& messages() const { return m_messages; }
  const std::vector<FavoriteSummary>& favorites() const { return m_favorites; }
  const std::vector<MomentPost>& moments() const { return m_moments; }
  // Called after every change of the hits.
  void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

 private:
  QCoro::Task<void> run(QString text, quint64 generation);
  void rebuild();

  AppState* m_state = nullptr;
  Scheduler* m_scheduler = &QtScheduler::instance();
  ConversationSearchOpeners m_openers;
  std::function<void()> m_onChanged;
  quint64 m_generation = 0;
  ScheduledTimer m_timer;
  std::vector<MessageSearchHit> m_messages;
  std::vector<FavoriteSummary> m_favorites;
  std::vector<MomentPost> m_moments;
  QVBoxLayout* m_column;
};

// The post of a moment hit, alone and without actions, in a dialog titled "朋友圈".
void showMomentHit(QWidget* parent, const QString& authorName, const MomentPost& post);

}  // namespace norvalet::ui
