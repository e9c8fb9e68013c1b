// The user interface's link to the core: RpcClient round trips of "core.health" to the real
// core (compare with the raw pipe figure of bench/rpc), and a burst of 10,000 "changed" events
// over three tables written by fake-core: how many merged notices reach the listeners.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "testing/support/tree_paths.h"
#include "ui/rpc/rpc_client.h"

namespace norvalet::ui {
namespace {

// Runs a core program behind RpcClient and drives it from one thread, with QCoro::waitFor turning
// start, call and close into blocking steps. The helper's options place the data, home and config
// folders inside a temporary directory. Both benchmarks declare that directory before the client,
// so it is still there when the client is destroyed. Starting and closing stay outside the timed
// loops.
CoreProcessOptions optionsFor(const char* program, const QTemporaryDir& dir) {
  CoreProcessOptions options;
  options.environment.insert("NORVALET_CORE_BIN", program);
  options.environment.insert("NORVALET_DATA_DIR", dir.filePath("data"));
  options.environment.insert("HOME", dir.filePath("home"));
  options.environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  options.environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
  options.environment.remove("NORVALET_SERVER");
  return options;
}

void BM_HealthRoundTrip(benchmark::State& state) {
  QTemporaryDir dir;
  RpcClient client(QtScheduler::instance(), optionsFor(NORVALET_CORE_PROGRAM, dir));
  QCoro::waitFor(client.start());
  for (auto _ : state) {
    QJsonValue answer = QCoro::waitFor(client.call("core.health", std::nullopt));
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
  QCoro::waitFor(client.close());
}
BENCHMARK(BM_HealthRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChangeBurst(benchmark::State& state) {
  QTemporaryDir dir;
  RpcClient client(QtScheduler::instance(), optionsFor(NORVALET_FAKE_CORE, dir));
  QCoro::waitFor(client.start());
  const QStringList tables{"message", "conversation", "contact"};
  QJsonArray lines;
  for (int i = 0; i < 10000; ++i) {
    // The remainders by 3 and 7 give 21 different pairs of table and scope, which repeat every 21
    // lines: i = 10 names "conversation" with "c3", and so does i = 31.
    lines.append(QStringLiteral(R"({"t":"evt","n":"changed","p":{"table":"%1","scope":"c%2"}})")
                     .arg(tables[i % 3])
                     .arg(i % 7));
  }
  int notices = 0;
  QObject::connect(&client, &CoreLink::changed, [&](const RpcChangedPayload&) { ++notices; });
  qint64 total = 0;
  for (auto _ : state) {
    notices = 0;
    QCoro::waitFor(client.call("lines", QJsonObject{{"lines", lines}}));
    // Let the last merge windows close.
    QElapsedTimer wait;
    // This wait is inside the timed loop, so an iteration's time includes at least these 100 ms
    // besides the burst; read notices_per_burst for the merging.
    wait.start();
    while (wait.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    total += notices;
  }
  state.counters["notices_per_burst"] =
      benchmark::Counter(double(total) / double(state.iterations()));
  QCoro::waitFor(client.close());
}
BENCHMARK(BM_ChangeBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace norvalet::ui

// The application object must exist before the benchmarks run, because they process events on this
// thread.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
