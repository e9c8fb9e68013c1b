// The composer with a long draft: 50,000 characters with 100 inline pictures. One keystroke is the
// key event, the draft kept in step with it, and the editor's next frame painted. With
// `drafts_write:1` the drafts store writes its file on every change, as the program's does; with
// 0 its write is a no-op, so what is left is the editing, the draft's bookkeeping and the paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/ui/offscreen_bench_main.h"
#include "testing/support/temp_dir.h"
#include "testing/ui/fake_scheduler.h"
#include "ui/app/app_state.h"
#include "ui/app/atomic_file.h"
#include "ui/chat/chat_composer.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/app_theme.h"

namespace norvalet::ui {
namespace {

constexpr int kCharacters = 50'000;
constexpr int kPictures = 100;

void BM_ComposerKeystroke(benchmark::State& state) {
  const bool writes = state.range(0) != 0;
  testsupport::TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  std::vector<QString> pictures;
  for (int i = 0; i < kPictures; ++i) {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 3 % 360, 160, 200));
    pictures.push_back(folder + QStringLiteral("/picture-%1.png").arg(i));
    image.save(pictures.back());
  }
  RichComposerDrafts drafts(
      folder + QStringLiteral("/drafts"),
      writes ? WriteAllFn(writeAll) : WriteAllFn([](int, const QByteArray&) { return true; }));
  testing::FakeScheduler clock;
  AppState app{clock};
  auto direct = std::make_shared<ConversationSummary>();
  direct->convId = QStringLiteral("c1");
  direct->peerUserId = QStringLiteral("u1");
  app.chat().setConversations(makeList<ConversationSummary>({direct}));
  app.chat().selectConversation(QStringLiteral("c1"));
  app.actions().saveDraft = [&app](const QString& conv, const QString& text) {
    app.chat().setConversationDraft(conv, text);
  };
  QWidget pane;
  pane.resize(919, 300);
  auto* composer = new ChatComposer(app, nullptr, QStringLiteral("c1"), &pane, clock, &drafts);
  composer->setGeometry(0, 0, 919, 300);
  pane.show();

  // The draft: paragraphs of 500 characters, each ending in a picture.
  QString text;
  QMap<int, QString> images;
  const QString run = QStringLiteral("这是一段很长的草稿 with words ");
  while (text.size() < kCharacters) {
    text += run.left(std::min<int>(run.size(), kCharacters - text.size()));
    if (images.size() < kPictures &&
        text.size() >= (images.size() + 1) * (kCharacters / kPictures)) {
      images.insert(int(text.size()), pictures[images.size()]);
      text += kObjectCharacter;
      text += QLatin1Char('\n');
    }
  }
  composer->controller()->restore(ComposerFragment(text, images));
  // The caret in the middle, beside pictures on screen, where the user types.
  const int middle = int(text.size()) / 2;
  composer->controller()->setValue(
      ComposerValue::collapsed(composer->controller()->value().text, middle));
  QApplication::processEvents();
  composer->editor()->setFocus();
  composer->editor()->viewport()->repaint();

  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QTest::keyClick(composer->editor(), Qt::Key_A);
    QApplication::processEvents();
    composer->editor()->viewport()->repaint();
    frames.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    state.counters["p50_ms"] = frames[frames.size() / 2];
    state.counters["p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    state.counters["worst_ms"] = frames.back();
  }
  state.counters["images"] = double(composer->controller()->images().size());
}
BENCHMARK(BM_ComposerKeystroke)
    ->ArgName("drafts_write")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  // The program's own style and theme: its scroll bars and fonts are what a frame paints.
  return norvalet::ui::runOffscreenBenchmarks(argc, argv, [] {
    norvalet::ui::applyAppTheme(norvalet::ui::buildAppTheme(norvalet::ui::Brightness::light), 1.0);
  });
}
