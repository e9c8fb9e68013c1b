// The JSON-lines link of the real norvalet-core over pipes, beside a plain pipe echo (cat) of
// the same frames, and the time from starting the program to its first answer beside the spawn
// of /bin/true. The end of the run prints each figure as a ratio to its floor.
//
// NORVALET_BENCH_CORE names another core program to measure (an older build, say).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/ratios.h"
#include "core/cmd/core_test_util.h"
#include "testing/support/tree_paths.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/rpc-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return fs::path(made);
  }();
  return dir;
}

// A core with no server configured: "core.health" touches neither the network nor the disk.
// Each core gets a data folder of its own: the one kept running for the round trips holds its
// folder's lock, which a second core on the same folder cannot take.
ChildOptions CoreOptions(const std::string& data = "data") {
  ChildOptions o;
  const char* other = std::getenv("NORVALET_BENCH_CORE");
  o.program = other && *other ? other : NORVALET_CORE_PROGRAM;
  o.set_env = {{"NORVALET_DATA_DIR", (Scratch() / data).string()},
               {"XDG_CONFIG_HOME", (Scratch() / "config").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (Scratch() / "no-bus").string()}};
  o.unset_env = {"NORVALET_SERVER", "NORVALET_INSTANCE"};
  return o;
}

std::unique_ptr<Child> MustStart(const ChildOptions& o) {
  auto child = Child::Start(o);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    std::abort();
  }
  return std::move(*child);
}

// Frames out on the child's input, lines back from its output, with no thread in between.
class Link {
 public:
  explicit Link(Child& child) : child_(child) {}

  bool Send(const std::string& frames) { return child_.Write(frames).has_value(); }
  bool ReadLine() {
    for (;;) {
      if (size_t nl = buf_.find('\n', pos_); nl != std::string::npos) {
        pos_ = nl + 1;
        if (pos_ == buf_.size()) {
          buf_.clear();
          pos_ = 0;
        }
        return true;
      }
      char chunk[65536];
      const ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  Child& child_;
  std::string buf_;
  size_t pos_ = 0;
};

std::string Request(uint64_t id) {
  return R"({"t":"req","id":)" + std::to_string(id) + R"(,"m":"core.health"})" + "\n";
}

// A request the core hands to its worker pool and answers there at once: a method it does not
// know ("bad_request"), so that nothing but the hand-off and the answer is measured.
std::string PooledRequest(uint64_t id) {
  return R"({"t":"req","id":)" + std::to_string(id) + R"(,"m":"bench.unknown"})" + "\n";
}

// The CPU time the process has used so far, its ended threads included, in microseconds; it
// counts in clock ticks (10 ms), so a run of a second or more gives it to about a percent.
double CpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it start past its closing parenthesis.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3 to 15 of the record: utime and stime are the last two.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// depth requests written together, then their depth answers read; the counter cpu_us_per_req
// is the CPU time the child spent per request, beside the wall time of the round trips.
void RoundTrips(benchmark::State& state, Child& child,
                std::string (*request)(uint64_t) = &Request) {
  const int depth = static_cast<int>(state.range(0));
  Link link(child);
  uint64_t id = 0;
  const double cpu_before = CpuMicros(child.pid());
  for (auto _ : state) {
    std::string frames;
    for (int i = 0; i < depth; ++i) frames += request(++id);
    if (!link.Send(frames)) return state.SkipWithError("write failed");
    for (int i = 0; i < depth; ++i) {
      if (!link.ReadLine()) return state.SkipWithError("output ended");
    }
  }
  state.SetItemsProcessed(state.iterations() * depth);
  state.counters["cpu_us_per_req"] =
      (CpuMicros(child.pid()) - cpu_before) / static_cast<double>(state.iterations() * depth);
}

void BM_CoreHealth(benchmark::State& state) {
  static Child& core = *MustStart(CoreOptions()).release();
  RoundTrips(state, core);
}
BENCHMARK(BM_CoreHealth)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

// The same through the worker pool: what a hand-off to a worker and back costs.
void BM_CorePooled(benchmark::State& state) {
  static Child& core = *MustStart(CoreOptions("pooled-data")).release();
  RoundTrips(state, core, &PooledRequest);
}
BENCHMARK(BM_CorePooled)->Arg(1)->Arg(16)->UseRealTime();

// The same frames through cat: what the pipes and this reader cost without the core.
void BM_PipeEcho(benchmark::State& state) {
  static Child& cat = *MustStart({.program = "/bin/cat"}).release();
  RoundTrips(state, cat);
}
BENCHMARK(BM_PipeEcho)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

// Median and 95th percentile of the samples, in milliseconds, as counters.
void ReportSpread(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// From starting the program to the answer of its first request; the exit is not counted.
void BM_CoreStartToFirstAnswer(benchmark::State& state) {
  const ChildOptions options = CoreOptions("start-data");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto core = MustStart(options);
    Link link(*core);
    if (!link.Send(Request(1)) || !link.ReadLine()) return state.SkipWithError("no answer");
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    core->CloseStdin();
    if (core->Wait(std::chrono::seconds(30)) != 0) return state.SkipWithError("bad exit");
  }
  ReportSpread(state, ms);
}
BENCHMARK(BM_CoreStartToFirstAnswer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// The floor under start-up: starting a trivial program the same way and seeing it exit.
void BM_SpawnTrue(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto child = MustStart({.program = "/bin/true"});
    if (child->Wait(std::chrono::seconds(30)) != 0) return state.SkipWithError("bad exit");
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  ReportSpread(state, ms);
}
BENCHMARK(BM_SpawnTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

int Run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string start = "BM_CoreStartToFirstAnswer/iterations:60/manual_time";
  const std::string spawn = "BM_SpawnTrue/iterations:60/manual_time";
  bench::PrintRatios({
      {"RPC round trip, 1 in flight (pipe echo / core)",
       reporter.Seconds("BM_CoreHealth/1/real_time"), reporter.Seconds("BM_PipeEcho/1/real_time"),
       true, ">= 0.5"},
      {"RPC round trip, 16 in flight (pipe echo / core)",
       reporter.Seconds("BM_CoreHealth/16/real_time"), reporter.Seconds("BM_PipeEcho/16/real_time"),
       true, ">= 0.25"},
      {"pooled request, 1 in flight (pipe echo / core)",
       reporter.Seconds("BM_CorePooled/1/real_time"), reporter.Seconds("BM_PipeEcho/1/real_time"),
       true, ""},
      {"pooled request, 16 in flight (pipe echo / core)",
       reporter.Seconds("BM_CorePooled/16/real_time"), reporter.Seconds("BM_PipeEcho/16/real_time"),
       true, ""},
      {"core CPU per request, 1 in flight, us (/ cat's)",
       reporter.Counter("BM_CoreHealth/1/real_time", "cpu_us_per_req"),
       reporter.Counter("BM_PipeEcho/1/real_time", "cpu_us_per_req"), false, ""},
      {"core CPU per request, 16 in flight, us (/ cat's)",
       reporter.Counter("BM_CoreHealth/16/real_time", "cpu_us_per_req"),
       reporter.Counter("BM_PipeEcho/16/real_time", "cpu_us_per_req"), false, ""},
      {"start to first answer, median ms (/ spawn of /bin/true)",
       reporter.Counter(start, "median_ms"), reporter.Counter(spawn, "median_ms"), false, ""},
      {"start to first answer, p95 ms (/ spawn of /bin/true)", reporter.Counter(start, "p95_ms"),
       reporter.Counter(spawn, "median_ms"), false, "p95 < 15 ms"},
  });
  return 0;
}

}  // namespace
}  // namespace norvalet::cmd::testing

int main(int argc, char** argv) { return norvalet::cmd::testing::Run(argc, argv); }
