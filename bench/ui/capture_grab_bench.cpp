// A capture's grab: every screen read from the X server and stitched into one canvas, and the
// windows a click may take, listed from the window manager. Run on a display of two 3840 by 2160
// screens (goal: grab and stitch under 200 ms):
//   NORVALET_TEST_SPLIT_MONITORS=3840 xvfb-run -s "-screen 0 7680x2160x24"
//     build/default/bench/ui/ui_capture_grab_bench   (one command line)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScreen>

#include "desktop/capture/randr_monitors_test_util.h"
#include "desktop/capture/screen_grab.h"

namespace norvalet::desktop {
namespace {

void BM_GrabAndStitch(benchmark::State& state) {
  qint64 pixels = 0;
  for (auto _ : state) {
    auto grab = grabScreens();
    if (!grab) {
      state.SkipWithError(grab.error().toStdString().c_str());
      return;
    }
    pixels = qint64(grab->canvas.width()) * grab->canvas.height();
    benchmark::DoNotOptimize(grab->canvas.constBits());
  }
  state.counters["screens"] = double(QGuiApplication::screens().size());
  state.counters["megapixels"] = double(pixels) / 1e6;
}
BENCHMARK(BM_GrabAndStitch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowList(benchmark::State& state) {
  size_t windows = 0;
  for (auto _ : state) windows = snappableWindows().size();
  state.counters["windows"] = double(windows);
}
BENCHMARK(BM_WindowList)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace norvalet::desktop

int main(int argc, char** argv) {
  norvalet::desktop::splitIntoTwoMonitors();
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
