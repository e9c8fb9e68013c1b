// The conversation list over 10,000 conversations: a changed list applied, one keystroke of the
// local filter and one viewport painted at 1280 by 800. Each is one frame's work (goal: under
// 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>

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
    row->title = i % 9 == 0 ? QStringLiteral("项目群 %1").arg(i) : QStringLiteral("friend %1").arg(i);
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

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!norvalet::ui::AppIconGlyphs::load()) return 1;
  norvalet::ui::applyAppTheme(norvalet::ui::buildAppTheme(norvalet::ui::Brightness::light), 1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
