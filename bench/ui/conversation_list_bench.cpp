// The conversation list over 10,000 conversations: a changed list applied, one keystroke of the
// local filter, one viewport painted at 1280 by 800 and the 200 hits of a search of messages,
// favorites and moments applied. Each is one frame's work (goal: under 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <memory>
#include <utility>
#include <vector>

#include "bench/ui/offscreen_bench_main.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/async/scheduler.h"
#include "ui/async/shared_future.h"
#include "ui/conversations/conversation_list.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/app_theme.h"

namespace norvalet::ui {
namespace {

constexpr int kConversations = 10'000;

SharedList<ConversationSummary> conversations(int changedUnread) {
  std::vector<Shared<ConversationSummary>> rows;
  rows.reserve(kConversations);
  for (int i = 0; i < kConversations; ++i) {
    auto row = std::make_shared<ConversationSummary>();
    row->convId = QStringLiteral("%1").arg(i, 32, 16, QChar('0'));
    row->title =
        i % 9 == 0 ? QStringLiteral("项目群 %1").arg(i) : QStringLiteral("friend %1").arg(i);
    row->isGroup = i % 9 == 0;
    row->lastPreview = QStringLiteral("see you at the harbour at %1 见").arg(i % 24);
    row->timeLabel = QStringLiteral("%1:%2").arg(i % 24).arg(i % 60, 2, 10, QChar('0'));
    row->unreadCount = i == 5 ? changedUnread : i % 13;
    row->pinned = i < 4;
    row->muted = i % 17 == 0;
    rows.push_back(std::move(row));
  }
  return makeList(std::move(rows));
}

struct ListFixture {
  ListFixture() : view(conversations(0), std::nullopt, [](const QString&) {}) {
    view.resize(1280, 800);
    view.show();
    QCoreApplication::processEvents();
  }
  ConversationListView view;
  QImage frame{QSize(1280, 800), QImage::Format_ARGB32_Premultiplied};
};

// A list where one row's unread count changed, applied and painted.
void BM_ApplyChangedList(benchmark::State& state) {
  ListFixture fixture;
  const SharedList<ConversationSummary> lists[] = {conversations(1), conversations(2)};
  size_t i = 0;
  for (auto _ : state) {
    fixture.view.setInputs(lists[i++ % 2], std::nullopt);
    fixture.view.render(&fixture.frame);
  }
}
BENCHMARK(BM_ApplyChangedList)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke of the local filter, the rows it leaves painted.
void BM_FilterKeystroke(benchmark::State& state) {
  ListFixture fixture;
  const QString queries[] = {QStringLiteral("f"), QStringLiteral("fr"), QStringLiteral("fri"),
                             QStringLiteral("项"), QString()};
  size_t i = 0;
  for (auto _ : state) {
    fixture.view.searchField()->setText(queries[i++ % 5]);
    fixture.view.render(&fixture.frame);
  }
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// One viewport painted, at scale 1 and 2.
void BM_PaintViewport(benchmark::State& state) {
  ListFixture fixture;
  const qreal scale = qreal(state.range(0));
  QImage frame(QSize(1280, 800) * scale, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(scale);
  for (auto _ : state) fixture.view.render(&frame);
}
BENCHMARK(BM_PaintViewport)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The search's 200 ms pause belongs to typing, not to applying its answer: timers wait here
// until the benchmark fires them.
class HeldScheduler final : public Scheduler {
 public:
  Micros now() const override { return Micros(0); }
  qint64 wallClockMicros() const override { return 0; }
  ScheduledTimer schedule(Millis, std::function<void()> callback) override {
    auto timer = std::make_shared<ScheduledTimer::State>();
    timer->callback = std::move(callback);
    m_due.push_back(timer);
    return ScheduledTimer(timer);
  }
  void fireAll() {
    for (const auto& timer : std::exchange(m_due, {})) fire(timer);
  }

 private:
  std::vector<std::shared_ptr<ScheduledTimer::State>> m_due;
};

// The three searches of one pass, each answered when the benchmark says.
struct HeldSearches {
  SharedPromise<std::vector<MessageSearchHit>> messages;
  SharedPromise<std::vector<FavoriteSummary>> favorites;
  SharedPromise<std::vector<MomentPost>> moments;
};

struct SearchHitsAnswer {
  std::vector<MessageSearchHit> messages;
  std::vector<FavoriteSummary> favorites;
  std::vector<MomentPost> moments;
};

SearchHitsAnswer searchHits() {
  SearchHitsAnswer out;
  for (int i = 0; i < 67; ++i) {
    const QString convId = QStringLiteral("%1").arg(i * 149, 32, 16, QChar('0'));
    out.messages.push_back(
        {QStringLiteral("m%1").arg(i), convId, QStringLiteral("friend %1").arg(i),
         QStringLiteral("shall we meet at the harbour at %1? 港口见").arg(i % 24)});
    FavoriteSummary favorite;
    favorite.favId = QStringLiteral("f%1").arg(i);
    favorite.title = i % 3 == 0 ? QString() : QStringLiteral("saved note %1").arg(i);
    favorite.kind = QStringLiteral("text");
    favorite.body = QStringLiteral(
                        "the harbour ferry leaves every forty minutes from pier %1, "
                        "the last one at eleven; 末班船十一点")
                        .arg(i);
    out.favorites.push_back(std::move(favorite));
  }
  for (int i = 0; i < 66; ++i) {
    MomentPost post;
    post.postId = QStringLiteral("p%1").arg(i);
    post.authorUserId = QStringLiteral("u%1").arg(i);
    post.authorName = QStringLiteral("friend %1").arg(i);
    post.text =
        QStringLiteral("evening light over the harbour, day %1 of the trip; 海港的傍晚").arg(i);
    out.moments.push_back(std::move(post));
  }
  return out;
}

// The list under an application state whose three search slots hold their answers. The hits
// arrive through the microtask queue, as every answer does: a loop that never turns the queue
// (or a query typed twice, which changes nothing) would wait for them forever.
struct SearchFixture : ListFixture {
  SearchFixture() : appState(scheduler) {
    AppActions& actions = appState.actions();
    actions.searchMessages = [this](const QString&, std::optional<QString>) {
      return held.messages.future().task();
    };
    actions.searchFavorites = [this](const QString&) { return held.favorites.future().task(); };
    actions.searchMoments = [this](const QString&) { return held.moments.future().task(); };
    AppStateScope::attach(&view, &appState);
    view.searchHits()->setScheduler(scheduler);
  }
  // A new query typed and its pause over: the pass waits for its three answers.
  void startPass(const QString& query) {
    held = HeldSearches{};
    view.searchField()->setText(query);
    scheduler.fireAll();
    // The previous pass's rows go here, not inside the next measurement.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testing::settle();
  }
  size_t hitCount() const {
    const ConversationSearchHits* hits = view.searchHits();
    return hits->messages().size() + hits->favorites().size() + hits->moments().size();
  }
  HeldScheduler scheduler;
  AppState appState;
  HeldSearches held;
};

// 200 hits (67 messages, 67 favorites, 66 moments) answered, applied to the list and painted.
void BM_ApplySearchHits(benchmark::State& state) {
  SearchFixture fixture;
  const SearchHitsAnswer answer = searchHits();
  const QString queries[] = {QStringLiteral("harbour"), QStringLiteral("港口")};
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.startPass(queries[i++ % 2]);
    state.ResumeTiming();
    fixture.held.messages.complete(answer.messages);
    fixture.held.favorites.complete(answer.favorites);
    fixture.held.moments.complete(answer.moments);
    testing::settle();
    fixture.view.render(&fixture.frame);
    if (fixture.hitCount() != 200) {
      state.SkipWithError("the search's hits did not arrive");
      break;
    }
  }
  state.counters["hits"] = double(fixture.hitCount());
}
BENCHMARK(BM_ApplySearchHits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  // The program's own style and theme: its scroll bars and fonts are what a frame paints.
  return norvalet::ui::runOffscreenBenchmarks(argc, argv, [] {
    norvalet::ui::applyAppTheme(norvalet::ui::buildAppTheme(norvalet::ui::Brightness::light), 1.0);
  });
}
