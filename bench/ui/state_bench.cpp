// The application state's list reconciliation: a reload that changes one row of a long list must
// cost a walk of the list, not a rebuild of every row.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "testing/ui/fake_scheduler.h"
#include "ui/app/app_state.h"

namespace norvalet::ui {
namespace {

// Index `changed` picks the single delivered row; -1 matches no index, so every row is sent. Each
// call allocates fresh objects, so two lists of the same content share no row pointers and have to
// be matched by value.
SharedList<MessageSummary> messages(int count, int changed) {
  std::vector<Shared<MessageSummary>> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto row = std::make_shared<MessageSummary>();
    // The id is the index as 32 zero-padded hex digits: 255 becomes thirty zeros and "ff". It is
    // unique in a list and the same in every call, which lets rows of two lists be paired.
    row->msgId = QStringLiteral("%1").arg(i, 32, 16, QChar('0'));
    row->body = QStringLiteral("@alice 这是第 %1 条消息，引用了上一条").arg(i);
    row->sentAt = timeFromMillis(1'700'000'000'000 + i * 1000);
    row->state = i == changed ? MessageState::delivered : MessageState::sent;
    row->quote = MessageQuote{QStringLiteral("q%1").arg(i), "bob", "上一条"};
    rows.push_back(std::move(row));
  }
  return makeList(std::move(rows));
}

// As with the messages, -1 leaves all rows alike, here with an unread count of 0.
SharedList<ConversationSummary> conversations(int count, int unreadRow) {
  std::vector<Shared<ConversationSummary>> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto row = std::make_shared<ConversationSummary>();
    row->convId = QStringLiteral("%1").arg(i, 32, 16, QChar('0'));
    row->title = QStringLiteral("会话 %1").arg(i);
    row->lastPreview = "最后一条消息";
    row->timeLabel = "12:30";
    row->unreadCount = i == unreadRow ? 1 : 0;
    rows.push_back(std::move(row));
  }
  return makeList(std::move(rows));
}

// setMessages with 10,000 rows of which one changed: only that row gets a new object.
void BM_SetMessagesOneChanged(benchmark::State& state) {
  testing::FakeScheduler clock;
  AppState appState(clock);
  const int count = static_cast<int>(state.range(0));
  const auto first = messages(count, -1);
  const auto second = messages(count, count / 2);
  // Loading the first list outside the loop makes even the first timed call a one-row change
  // instead of a fill from empty.
  appState.chat().setMessages(first);
  bool flip = false;
  for (auto _ : state) {
    // The lists take turns, starting with the second. Passing the same one each time would measure
    // an unchanged reload from the second iteration on.
    appState.chat().setMessages(flip ? first : second);
    flip = !flip;
  }
  // Counting rows, not calls, makes the reported rate the rows walked per second.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SetMessagesOneChanged)->Arg(10'000)->Unit(benchmark::kMillisecond);

// setConversations with 5,000 rows: an unchanged reload notifies nothing and keeps the list.
void BM_SetConversationsUnchanged(benchmark::State& state) {
  testing::FakeScheduler clock;
  AppState appState(clock);
  const int count = static_cast<int>(state.range(0));
  appState.chat().setConversations(conversations(count, -1));
  // Built separately from the list already set: equal values in different objects, so comparing
  // pointers alone would not show that nothing changed.
  const auto reload = conversations(count, -1);
  for (auto _ : state) appState.chat().setConversations(reload);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SetConversationsUnchanged)->Arg(5'000)->Unit(benchmark::kMillisecond);

// The two lists differ only in the unread count of the middle row: with 5,000 rows, row 2,500
// switches between 0 and 1.
void BM_SetConversationsOneChanged(benchmark::State& state) {
  testing::FakeScheduler clock;
  AppState appState(clock);
  const int count = static_cast<int>(state.range(0));
  const auto first = conversations(count, -1);
  const auto second = conversations(count, count / 2);
  bool flip = false;
  for (auto _ : state) {
    appState.chat().setConversations(flip ? first : second);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SetConversationsOneChanged)->Arg(5'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Takes the benchmark flags out of argc and argv, and has to come before the run so that filters
  // and formats apply.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
