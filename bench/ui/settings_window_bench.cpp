// The settings window's costs on the main window's side and at its opening (offscreen): one
// snapshot built, and built and applied by the settings root; a burst of 100 preference changes
// counted in the pushes it sends; and Ctrl+comma to the first frame of the in-window dialog and
// of the settings root in a window of its own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "bench/ui/offscreen_bench_main.h"
#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_core_link.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/settings_bridge.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/settings_window_main.h"

namespace norvalet::ui {
namespace {

const QString kChannel = QString::fromLatin1(kSettingsWindowChannel);

// The main window's side: state, preferences and the update controller over a scripted link.
struct MainSide {
  QTemporaryDir dir;
  testing::FakeCoreLink link;
  AppPreferences preferences{dir.filePath("preferences.json"), false};
  AppState state;
  UpdateController update{link, preferences};

  ChannelValue snapshot() const { return settingsSnapshot(state, preferences, update); }
};

// The settings root started from the snapshot the host answers; false when it did not start.
bool startRoot(SettingsWindowApp& app) {
  bool started = false;
  [](SettingsWindowApp& a, bool* out) -> QCoro::Task<> { *out = co_await a.start(); }(app,
                                                                                      &started);
  return testing::waitUntil([&] { return started; }) && app.root();
}

void BM_SnapshotBuild(benchmark::State& state) {
  MainSide main;
  for (auto _ : state) benchmark::DoNotOptimize(main.snapshot());
}
BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMicrosecond);

// Built on the main side, then shown by the settings root (its mirrors and view follow it).
void BM_SnapshotBuildAndApply(benchmark::State& state) {
  MainSide main;
  ChannelHub hub;
  testing::FakeChannelHost host(hub);
  host.answer(kChannel, "getSnapshot", ChannelReply::success(main.snapshot()));
  SettingsWindowApp app(hub.channel(kChannel), main.dir.filePath("settings-window.json"));
  if (!startRoot(app)) {
    state.SkipWithError("the settings root did not start");
    return;
  }
  app.root()->resize(552, 681);
  app.root()->show();
  testing::settle();
  qint64 step = 0;
  for (auto _ : state) {
    // A change each time, so the root has something to follow (the text size is left alone:
    // a new size lays the whole window out again, which is not what a push costs).
    main.preferences.update([&](PreferenceValues& v) { v.downloadLimitMB = 1 + ++step % 500; });
    app.applySnapshot(main.snapshot());
    testing::settle();
  }
}
BENCHMARK(BM_SnapshotBuildAndApply)->Unit(benchmark::kMicrosecond);

// 100 preference changes in one turn, wired as the main window's host wires them: every change
// asks the bridge for a push, which it gathers into one. The counter "pushes" is what reaches
// the settings window's channel.
void BM_PreferenceBurst(benchmark::State& state) {
  MainSide main;
  ChannelHub hub;
  testing::FakeChannelHost host(hub);
  host.answer(kChannel, "stateChanged", ChannelReply::success());
  SettingsBridge bridge(hub.channel(kChannel), main.state, main.preferences, main.update);
  QObject::connect(&main.preferences, &AppPreferences::changed, &bridge,
                   [&bridge] { bridge.schedulePush(); });
  size_t pushes = 0;
  for (auto _ : state) {
    const size_t before = host.callsTo(kChannel, "stateChanged").size();
    for (int i = 0; i < 100; ++i) {
      main.preferences.update([i](PreferenceValues& v) { v.downloadLimitMB = 1 + i; });
    }
    testing::settle();
    pushes = host.callsTo(kChannel, "stateChanged").size() - before;
  }
  state.counters["pushes"] = static_cast<double>(pushes);
}
BENCHMARK(BM_PreferenceBurst)->Unit(benchmark::kMillisecond);

// Ctrl+comma on a main window without a desktop program behind it: the in-window dialog, timed
// to its first frame.
void BM_OpenInWindowDialog(benchmark::State& state) {
  MainSide main;
  QWidget window;
  window.resize(919, 803);
  SettingsWindowScope::install(&window, {nullptr, &main.preferences, &main.update});
  installOpenSettingsShortcut(&window);
  window.show();
  testing::settle();
  for (auto _ : state) {
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* dialog = nullptr;
    for (QObject* child : window.children()) {
      if (child->objectName() == QLatin1String("settings-layer"))
        dialog = static_cast<QWidget*>(child);
    }
    if (!dialog) {
      state.SkipWithError("no dialog");
      return;
    }
    benchmark::DoNotOptimize(dialog->grab());
    state.PauseTiming();
    QTest::keyClick(dialog, Qt::Key_Escape);
    testing::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenInWindowDialog)->Unit(benchmark::kMillisecond);

// The separate window's root: its first snapshot read over the channel, its view built, shown
// and drawn once. The desktop program's relay and window come on top of this.
void BM_OpenSeparateWindowRoot(benchmark::State& state) {
  MainSide main;
  ChannelHub hub;
  testing::FakeChannelHost host(hub);
  host.answer(kChannel, "getSnapshot", ChannelReply::success(main.snapshot()));
  for (auto _ : state) {
    auto app = std::make_unique<SettingsWindowApp>(hub.channel(kChannel),
                                                   main.dir.filePath("settings-window.json"));
    if (!startRoot(*app)) {
      state.SkipWithError("the settings root did not start");
      return;
    }
    app->root()->resize(552, 681);
    app->root()->show();
    benchmark::DoNotOptimize(app->root()->grab());
    state.PauseTiming();
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenSeparateWindowRoot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) { return norvalet::ui::runOffscreenBenchmarks(argc, argv); }
