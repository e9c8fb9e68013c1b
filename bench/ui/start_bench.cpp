// The start of norvalet with a real core and a registered account: the desktop program's own code
// loads the real libnorvalet-app.so in this process, which starts its norvalet-core; timed to the
// first frame (the window is shown) and to the phase ready (the conversation list is shown). The
// account is registered once, beforehand, against norvalet-testserver.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <filesystem>

#include "core/cmd/core_test_util.h"
#include "desktop/engine_window.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"

namespace norvalet::desktop {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

bool spinUntil(const std::function<bool()>& condition, int limitMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

bool listShown(QWidget* root) {
  for (auto* list : root->findChildren<QListView*>()) {
    // Hidden while it has no rows; there once the phase is ready.
    if (list->accessibleName() == QStringLiteral("会话列表")) return true;
  }
  return false;
}

void setEnv(const char* name, const std::string& value) {
  qputenv(name, QByteArray::fromStdString(value));
}

// The test server and one registered account in `dir`; the server runs while this lives.
struct Account {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Child> server;
  bool ready = false;

  Account() {
    const auto ca = dir.path() / "ca.pem";
    auto started = testsupport::Child::Start(
        {.program = NORVALET_TESTSERVER_PROGRAM, .args = {"--ca-out", ca.string()}});
    if (!started) return;
    server = std::move(*started);
    const auto url = server->ReadStdoutLine();
    if (!url) return;
    const auto home = dir.path() / "alice";
    setEnv("NORVALET_CORE_BIN", NORVALET_CORE_PROGRAM);
    setEnv("NORVALET_DATA_DIR", (home / "data").string());
    setEnv("HOME", (home / "home").string());
    setEnv("XDG_CONFIG_HOME", (home / "config").string());
    setEnv("XDG_DATA_HOME", (home / "share").string());
    setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string());
    setEnv("SSL_CERT_FILE", ca.string());
    setEnv("NORVALET_SERVER", *url);
    qunsetenv("NORVALET_INSTANCE");
    // The core inherits this environment.
    auto core = testsupport::Child::Start({.program = NORVALET_CORE_PROGRAM});
    if (!core) return;
    {
      cmd::testing::RpcPeer peer(**core);
      const auto ok = [&](std::string_view method, const Json& params) {
        auto answer = peer.Call(method, params, 60s);
        return answer && (*answer)["ok"] == true;
      };
      ready = ok("client.configure", Json{{"build", "19"}}) && ok("session.restore", Json::object()) &&
              ok("session.register", Json{{"inviteCode", "bench"}, {"username", "alice"},
                                          {"serverUrl", *url}});
    }
    (*core)->CloseStdin();
    ready = (*core)->Wait(30s) == 0 && ready;
  }
  ~Account() {
    if (server) {
      server->CloseStdin();
      server->Wait(30s);
    }
  }
};

void BM_StartToFirstFrameAndReady(benchmark::State& state) {
  static Account account;
  if (!account.ready) {
    state.SkipWithError("the account could not be registered");
    return;
  }
  LaterIssueHosts hosts;
  double firstFrame = 0, ready = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto entry = loadAppLibrary(NORVALET_APP_LIBRARY);
    if (!entry) {
      state.SkipWithError(qPrintable(entry.error()));
      return;
    }
    auto window = std::make_unique<EngineWindow>(*entry, QStringList{}, hosts);
    if (!window->create() || !spinUntil([&] { return window->window().isVisible(); })) {
      state.SkipWithError("no first frame");
      return;
    }
    firstFrame += clock.nsecsElapsed() / 1e6;
    if (!spinUntil([&] { return listShown(&window->window()); })) {
      state.SkipWithError("never ready");
      return;
    }
    ready += clock.nsecsElapsed() / 1e6;
    state.PauseTiming();
    window->window().close();
    spinUntil([&] { return !window->window().isVisible(); });
    window->teardown();
    window.reset();
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["first_frame_ms"] = benchmark::Counter(firstFrame / runs);
  state.counters["ready_ms"] = benchmark::Counter(ready / runs);
}
BENCHMARK(BM_StartToFirstFrameAndReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace norvalet::desktop

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
