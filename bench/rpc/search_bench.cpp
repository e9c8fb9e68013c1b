// Every search method of the core's requests (called in process, as a request's worker calls
// them) against stored texts of the worst shapes: a moment, a favorite body and a message of
// one letter repeated over a mebibyte, and the same of a two-letter cycle over 16 KiB. Each query
// is one the query check lets through: a 1,000-letter run that is found, one that is not (its
// last letter differs), a 1,024-byte cycle and a two-letter query below the index. Besides the
// time of one call each figure has two counters: peak_MiB, how far the process's resident memory
// rose above what it held before (the kernel's high-water mark, reset before each figure), and
// kept_MiB, how much more it holds after the figure than before.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/rpc/offline_core_test_util.h"

namespace norvalet::rpc {
namespace {

std::string Repeat(std::string_view unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out.substr(0, bytes);
}

testing::OfflineCore& TheCore() {
  static testing::OfflineCore* core = [] {
    auto* c = new testing::OfflineCore("search-bench", testing::OfflineCore::Log::kQuiet);
    testing::StoreSearchTexts(c->store(), {Repeat("a", 1 << 20), Repeat("ab", 16 * 1024),
                                           "an ordinary text among the others"});
    return c;
  }();
  return *core;
}

// VmRSS or VmHWM of this process, in MiB.
double StatusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024;
  }
  return 0;
}

// Lowers the high-water mark of resident memory to what the process holds now.
void ResetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

void BM_Search(benchmark::State& state, const char* method, const std::string& query) {
  testing::OfflineCore& core = TheCore();
  nlohmann::json p = {{"query", query}};
  if (std::string_view(method) == "chat.history") {
    p["convId"] = std::string(testing::kSearchConversation);
  }
  const Params params(p);
  const double before = StatusMiB("VmRSS:");
  ResetPeak();
  size_t rows = 0;
  for (auto _ : state) {
    auto answer = core.Call(Context::Background(), method, params);
    if (!answer) {
      state.SkipWithError(answer.error().Text().c_str());
      return;
    }
    rows = answer->size();
  }
  state.counters["peak_MiB"] = StatusMiB("VmHWM:") - before;
  state.counters["kept_MiB"] = StatusMiB("VmRSS:") - before;
  state.counters["answer_bytes"] = static_cast<double>(rows);
}

int RunSearchBench(int argc, char** argv) {
  struct Query {
    const char* name;
    std::string text;
  };
  const std::vector<Query> queries = {
      {"run_found", Repeat("a", 1000)},
      {"run_missed", Repeat("a", 999) + "b"},
      {"cycle_1024", Repeat("ba", 1024)},
      {"short", "aa"},
  };
  for (const char* method :
       {"search.messages", "search.favorites", "search.moments", "chat.history"}) {
    for (const Query& q : queries) {
      benchmark::RegisterBenchmark((std::string(method) + "/" + q.name).c_str(), BM_Search, method,
                                   q.text)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace
}  // namespace norvalet::rpc

int main(int argc, char** argv) { return norvalet::rpc::RunSearchBench(argc, argv); }
