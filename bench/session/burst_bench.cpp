// The burst between two real norvalet-core processes over norvalet-testserver: alice sends 2,000
// texts to bob ("chat.stageText" then "chat.transmit", 128 in flight) while bob sends 500 to
// alice (32 in flight). Reported: texts per second each way (from the first request until the
// last text has arrived), end-to-end latency from the staging request to the receiver's
// "message.received", the "chat.stageText" round trip, and the peak resident memory of both
// cores. BURST_CORE names another norvalet-core to measure (an older build, say); a burst that
// has not arrived whole after BURST_WAIT seconds (default 600) is reported with the share that
// did.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd/load_peer_test_util.h"
#include "testing/support/tree_paths.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Flag(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// End-to-end latencies of a burst, in ms, and the time its last text arrived.
struct Arrival {
  std::vector<double> ms;
  SteadyTime last{};
};
Arrival Arrivals(const BurstResult& burst, const Tally& receiver) {
  Arrival out;
  for (const std::string& id : burst.msg_ids) {
    auto at = receiver.received_at.find(id);
    if (at == receiver.received_at.end()) continue;
    out.ms.push_back(
        std::chrono::duration<double, std::milli>(at->second - burst.staged_at.at(id)).count());
    out.last = std::max(out.last, at->second);
  }
  return out;
}

void BM_Burst(benchmark::State& state) {
  const int from_a = Flag("BURST_FROM_A", 2000), from_b = Flag("BURST_FROM_B", 500);
  for (auto _ : state) {
    state.PauseTiming();
    char tmpl[] = "/tmp/burst-bench-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    {
      const char* core = std::getenv("BURST_CORE");
      auto rig =
          LoadRig::Start(core ? core : NORVALET_CORE_PROGRAM, NORVALET_TESTSERVER_PROGRAM, root);
      if (!rig) {
        state.SkipWithError(rig.error().c_str());
        break;
      }
      auto a = (*rig)->StartCore("alice");
      auto b = (*rig)->StartCore("bob");
      if (!a || !b) {
        state.SkipWithError((a ? b.error() : a.error()).c_str());
        break;
      }
      auto a_to_b = (*rig)->ConvWith(*a, *b);
      auto b_to_a = (*rig)->ConvWith(*b, *a);
      if (!a_to_b || !b_to_a) {
        state.SkipWithError("no conversation");
        break;
      }
      state.ResumeTiming();

      const SteadyTime start = std::chrono::steady_clock::now();
      BurstResult ra, rb;
      std::thread a_side([&] { ra = SendBurst(*a->peer, *a_to_b, from_a, 128, "a", 600s); });
      std::thread b_side([&] { rb = SendBurst(*b->peer, *b_to_a, from_b, 32, "b", 600s); });
      a_side.join();
      b_side.join();
      auto all = [](const BurstResult& r) {
        return [&r](const Tally& t) {
          for (const std::string& id : r.msg_ids) {
            if (!t.received.contains(id)) return false;
          }
          return true;
        };
      };
      const std::chrono::seconds wait(Flag("BURST_WAIT", 600));
      const bool whole = b->peer->WaitFor(all(ra), wait) && a->peer->WaitFor(all(rb), wait);

      state.PauseTiming();
      state.counters["whole"] = whole ? 1 : 0;
      state.counters["errors"] = static_cast<double>(ra.errors.size() + rb.errors.size());
      const Arrival to_b = Arrivals(ra, b->peer->Snapshot());
      const Arrival to_a = Arrivals(rb, a->peer->Snapshot());
      auto seconds = [&](SteadyTime end) {
        return std::chrono::duration<double>(end - start).count();
      };
      std::vector<double> e2e = to_b.ms;
      e2e.insert(e2e.end(), to_a.ms.begin(), to_a.ms.end());
      std::vector<double> stage = ra.stage_ms;
      stage.insert(stage.end(), rb.stage_ms.begin(), rb.stage_ms.end());
      state.counters["a_to_b_arrived"] = static_cast<double>(to_b.ms.size()) / from_a;
      state.counters["b_to_a_arrived"] = static_cast<double>(to_a.ms.size()) / from_b;
      state.counters["a_to_b_per_s"] = static_cast<double>(to_b.ms.size()) / seconds(to_b.last);
      state.counters["b_to_a_per_s"] = static_cast<double>(to_a.ms.size()) / seconds(to_a.last);
      state.counters["e2e_p50_ms"] = Percentile(e2e, 50);
      state.counters["e2e_p99_ms"] = Percentile(e2e, 99);
      // Each way on its own too: the smaller burst can fare quite differently beside the larger.
      state.counters["a_to_b_p99_ms"] = Percentile(to_b.ms, 99);
      state.counters["b_to_a_p99_ms"] = Percentile(to_a.ms, 99);
      state.counters["a_stage_p99_ms"] = Percentile(ra.stage_ms, 99);
      state.counters["b_stage_p99_ms"] = Percentile(rb.stage_ms, 99);
      state.counters["stage_p50_ms"] = Percentile(stage, 50);
      state.counters["stage_p99_ms"] = Percentile(stage, 99);
      state.counters["alice_peak_rss_mib"] = static_cast<double>(a->PeakRssKiB()) / 1024;
      state.counters["bob_peak_rss_mib"] = static_cast<double>(b->PeakRssKiB()) / 1024;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Burst)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace norvalet::cmd::testing

BENCHMARK_MAIN();
