// The document preview's costs: staging a 1 GiB attachment as the launcher does it (a copy into
// the private temporary root, here /dev/shm, the memory file system such a root usually is),
// and a preview window's time from "open" to its page, the first in the process (the web
// engine's start and its profile) and later ones. Run the whole program once, so that the cold
// case is the process's first window, on an X server (the sandbox is off when run as root):
//   xvfb-run -a build/default/bench/ui/ui_preview_bench
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <optional>

#include "bench/ui/large_file_bench_util.h"
#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/preview_test_util.h"
#include "desktop/preview/webengine_preview.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/file_preview_launcher.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {
namespace {

// Staging alone: the host takes every open at once.
void BM_StageOneGiB(benchmark::State& state) {
  static bench::OneGiBFile source(QStringLiteral("report.pdf"));
  if (!source.ready()) return state.SkipWithError("no source file");
  QTemporaryDir root(QStringLiteral("/dev/shm/norvalet-preview-bench-XXXXXX"));
  ui::ChannelHub hub;
  ui::PlatformChannel* channel = hub.channel(QString::fromLatin1(kFilePreviewChannel));
  channel->setHandler(ui::ChannelSide::Host,
                      [](const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
                        if (call.method == QLatin1String("isAvailable")) {
                          responder.success(true);
                        } else {
                          responder.success();
                        }
                      });
  ui::FilePreviewLauncher launcher(channel, {root.path(), root.filePath("WebEngine")});
  for (auto _ : state) {
    const bool opened = QCoro::waitFor(launcher.open(
        {}, bench::kOneGiB, QStringLiteral("report.pdf"), QStringLiteral("m-1"), source.path));
    if (!opened) return state.SkipWithError("the launcher did not open the preview");
  }
  state.SetBytesProcessed(state.iterations() * bench::kOneGiB);
}
BENCHMARK(BM_StageOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class NoShell final : public PreviewShell {
 public:
  std::optional<QString> defaultAppName(const QString&) override { return std::nullopt; }
  void openWith(const QString&) override {}
  bool copyFile(const QString&) override { return false; }
};

// One host for the process: the web engine starts with its first window.
struct Windows {
  QTemporaryDir staged;
  QTemporaryDir data;
  ui::ChannelHub hub;
  // The pages the build installs beside the program.
  WebEnginePreviewEngine engine{QStringLiteral(NORVALET_PREVIEW_PAGES)};
  NoShell shell;
  ui::PlatformChannel* channel = hub.channel(QString::fromLatin1(kFilePreviewChannel));
  FilePreviewHost host{channel, engine, shell};

  Windows() { writeTrainsPdf(staged.filePath("trains.pdf")); }

  bool call(const QString& method, ui::ChannelValue arguments) {
    std::optional<ui::ChannelReply> reply;
    channel->invoke(ui::ChannelSide::Interface, method, std::move(arguments),
                    [&reply](const ui::ChannelReply& r) { reply = r; });
    const bool ok = ui::testing::waitUntil([&] { return reply.has_value(); }, 60000) &&
                    reply->kind() == ui::ChannelReply::Kind::Success;
    return ok;
  }
  // From "open" to the host's answer (the page's navigation started) and to its page loaded.
  std::optional<std::pair<double, double>> openAndLoad() {
    QElapsedTimer timer;
    timer.start();
    if (!call("open", trainsPdfOpen(staged.path(), data.filePath("WebEngine")))) {
      return std::nullopt;
    }
    const double answered = double(timer.nsecsElapsed()) / 1e6;
    QWebEngineView* view = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = top->findChild<QWebEngineView*>()) view = found;
    }
    if (!view) return std::nullopt;
    // The page's own document has loaded and holds the viewer's frame.
    bool loaded = false;
    while (!loaded) {
      std::optional<bool> answer;
      view->page()->runJavaScript(
          QStringLiteral(
              "document.readyState === 'complete' && !!document.querySelector('iframe')"),
          [&answer](const QVariant& v) { answer = v.toBool(); });
      if (!ui::testing::waitUntil([&] { return answer.has_value(); }, 60000)) return std::nullopt;
      loaded = *answer;
      if (timer.elapsed() > 60000) return std::nullopt;
    }
    return std::pair{answered, double(timer.nsecsElapsed()) / 1e6};
  }
  bool close() {
    return call("close", ui::ChannelValue::Map{{"category", "pdf"}}) &&
           ui::testing::waitUntil([&] { return host.windowCount() == 0; });
  }
};

Windows& windows() {
  static Windows made;
  return made;
}

void reportOpen(benchmark::State& state) {
  double answeredSum = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto times = windows().openAndLoad();
    if (!times) return state.SkipWithError("the preview window never loaded its page");
    state.SetIterationTime(times->second / 1000);
    answeredSum += times->first;
    ++runs;
    state.PauseTiming();
    const bool closed = windows().close();
    state.ResumeTiming();
    if (!closed) return state.SkipWithError("the preview window did not close");
  }
  state.counters["to_answer_ms"] = runs ? answeredSum / runs : 0;
}

// The process's first preview window: the web engine's start, its profile and the page.
void BM_OpenToPageCold(benchmark::State& state) { reportOpen(state); }
BENCHMARK(BM_OpenToPageCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_OpenToPageWarm(benchmark::State& state) { reportOpen(state); }
BENCHMARK(BM_OpenToPageWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
}  // namespace norvalet::desktop

int main(int argc, char** argv) {
  // The web engine draws through Qt Quick, which finds no graphics backend offscreen.
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  norvalet::desktop::prepareWebEngineTests();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
