// A burst of 10,000 "changed" events over three tables, written by fake-core, through the
// RpcClient's 32 ms merge and the refresh coordinator: how many notices reach the listeners, how
// many of them fall into one 32 ms window at most, and how many loads run (each load is one
// round trip to the core, as a list reload is).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <deque>
#include <qcoro/qcorotask.h>

#include "testing/support/tree_paths.h"
#include "ui/app/refresh_coordinator.h"
#include "ui/rpc/rpc_client.h"

namespace norvalet::ui {
namespace {

// One list reload: a round trip to the core.
QCoro::Task<void> load(RpcClient& client, int& loads) {
  ++loads;
  QJsonObject params;
  params.insert(QStringLiteral("load"), true);
  co_await client.call(QStringLiteral("echo"), params);
}

void BM_ChangeBurstThroughTheCoordinator(benchmark::State& state) {
  QTemporaryDir dir;
  CoreProcessOptions options;
  options.environment.insert("NORVALET_CORE_BIN", NORVALET_FAKE_CORE);
  options.environment.insert("NORVALET_DATA_DIR", dir.filePath("data"));
  RpcClient client(QtScheduler::instance(), options);
  QCoro::waitFor(client.start());
  const QStringList tables{"message", "conversation", "contact"};
  QJsonArray lines;
  for (int i = 0; i < 10000; ++i) {
    lines.append(QStringLiteral(R"({"t":"evt","n":"changed","p":{"table":"%1","scope":"c%2"}})")
                     .arg(tables[i % 3])
                     .arg(i % 7));
  }
  RefreshCoordinator coordinator;
  int notices = 0;
  int loads = 0;
  std::deque<qint64> recent;  // notice times of the last 32 ms
  int busiestWindow = 0;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&client, &CoreLink::changed, [&](const RpcChangedPayload& change) {
    ++notices;
    const qint64 now = clock.elapsed();
    recent.push_back(now);
    while (!recent.empty() && now - recent.front() >= 32) recent.pop_front();
    busiestWindow = std::max(busiestWindow, static_cast<int>(recent.size()));
    coordinator.request(change.table, [&client, &loads] { return load(client, loads); });
  });
  double totalNotices = 0, totalLoads = 0;
  for (auto _ : state) {
    notices = 0;
    loads = 0;
    QCoro::waitFor(client.call("lines", QJsonObject{{"lines", lines}}));
    // Let the last merge windows close and their loads finish.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    totalNotices += notices;
    totalLoads += loads;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["notices_per_burst"] = benchmark::Counter(totalNotices / runs);
  state.counters["loads_per_burst"] = benchmark::Counter(totalLoads / runs);
  state.counters["max_notices_per_32ms"] = benchmark::Counter(busiestWindow);
  coordinator.dispose();
  QCoro::waitFor(client.close());
}
BENCHMARK(BM_ChangeBurstThroughTheCoordinator)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
