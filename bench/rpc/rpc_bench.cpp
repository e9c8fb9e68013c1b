// The JSON-lines link of the real norvalet-core over pipes, beside a plain pipe echo (cat) of
// the same frames, and the time from starting the program to its first answer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/cmd/core_test_util.h"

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
ChildOptions CoreOptions() {
  ChildOptions o;
  o.program = NORVALET_CORE_PROGRAM;
  o.set_env = {{"NORVALET_DATA_DIR", (Scratch() / "data").string()},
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

// depth requests written together, then their depth answers read.
void RoundTrips(benchmark::State& state, Child& child) {
  const int depth = static_cast<int>(state.range(0));
  Link link(child);
  uint64_t id = 0;
  for (auto _ : state) {
    std::string frames;
    for (int i = 0; i < depth; ++i) frames += Request(++id);
    if (!link.Send(frames)) return state.SkipWithError("write failed");
    for (int i = 0; i < depth; ++i) {
      if (!link.ReadLine()) return state.SkipWithError("output ended");
    }
  }
  state.SetItemsProcessed(state.iterations() * depth);
}

void BM_CoreHealth(benchmark::State& state) {
  static Child& core = *MustStart(CoreOptions()).release();
  RoundTrips(state, core);
}
BENCHMARK(BM_CoreHealth)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

// The same frames through cat: what the pipes and this reader cost without the core.
void BM_PipeEcho(benchmark::State& state) {
  static Child& cat = *MustStart({.program = "/bin/cat"}).release();
  RoundTrips(state, cat);
}
BENCHMARK(BM_PipeEcho)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

// From starting the program to the answer of its first request; the exit is not counted.
void BM_CoreStartToFirstAnswer(benchmark::State& state) {
  const ChildOptions options = CoreOptions();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto core = MustStart(options);
    Link link(*core);
    if (!link.Send(Request(1)) || !link.ReadLine()) return state.SkipWithError("no answer");
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    core->CloseStdin();
    if (core->Wait(std::chrono::seconds(30)) != 0) return state.SkipWithError("bad exit");
  }
}
BENCHMARK(BM_CoreStartToFirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::cmd::testing

BENCHMARK_MAIN();
