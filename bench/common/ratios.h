// Figures as ratios to floors measured by the same program in the same run: this machine is
// shared and noisy, so times do not carry over from run to run, but a figure over its floor does.
// The reporter prints Google Benchmark's usual table and remembers each run's time per
// iteration and its counters; PrintRatios then writes one line per row.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvalet::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Which run of a name with several (--benchmark_repetitions) the figures keep: the last, or
  // the fastest, which on a shared machine compares a case and its floor at their least noisy.
  enum class Keep { kLast, kFastest };
  explicit RatioReporter(Keep keep = Keep::kLast) : keep_(keep) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
      Figure f;
      f.seconds = run.GetAdjustedRealTime() / multiplier;
      f.cpu_seconds = run.GetAdjustedCPUTime() / multiplier;
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
      // Also under the name it was registered with, without suffixes such as "/iterations:1".
      for (const std::string& name : {run.run_name.function_name, run.benchmark_name()}) {
        auto [it, fresh] = figures_.try_emplace(name, f);
        if (!fresh && (keep_ == Keep::kLast || f.seconds < it->second.seconds)) it->second = f;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Real time per iteration of the named run, in seconds.
  std::optional<double> Seconds(const std::string& name) const {
    auto it = figures_.find(name);
    if (it == figures_.end()) return std::nullopt;
    return it->second.seconds;
  }
  // CPU time per iteration of the thread that ran the named run, in seconds.
  std::optional<double> CpuSeconds(const std::string& name) const {
    auto it = figures_.find(name);
    if (it == figures_.end()) return std::nullopt;
    return it->second.cpu_seconds;
  }
  std::optional<double> Counter(const std::string& name, const std::string& counter) const {
    auto it = figures_.find(name);
    if (it == figures_.end()) return std::nullopt;
    auto c = it->second.counters.find(counter);
    if (c == it->second.counters.end()) return std::nullopt;
    return c->second;
  }

 private:
  struct Figure {
    double seconds = 0;
    double cpu_seconds = 0;
    std::map<std::string, double> counters;
  };
  Keep keep_;
  std::map<std::string, Figure> figures_;
};

// One row: what is measured, its value and its floor (same unit), how the ratio is formed and the
// goal it is held to.
struct RatioRow {
  std::string figure;
  std::optional<double> value;
  std::optional<double> floor;
  // True: floor / value (a share of the floor's speed, higher is better); false: value / floor.
  bool floor_over_value = false;
  std::string goal;
};

// a + b, or none when either is missing.
inline std::optional<double> Sum(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return std::nullopt;
  return *a + *b;
}

inline void PrintRatios(const std::vector<RatioRow>& rows) {
  std::printf("\n%-52s %12s %12s %8s  %s\n", "figure", "value", "floor", "ratio", "goal");
  for (const RatioRow& r : rows) {
    if (!r.value || !r.floor || *r.value <= 0 || *r.floor <= 0) {
      std::printf("%-52s %12s %12s %8s  %s\n", r.figure.c_str(), "-", "-", "-", r.goal.c_str());
      continue;
    }
    const double ratio = r.floor_over_value ? *r.floor / *r.value : *r.value / *r.floor;
    std::printf("%-52s %12.6g %12.6g %8.3f  %s\n", r.figure.c_str(), *r.value, *r.floor, ratio,
                r.goal.c_str());
  }
  std::fflush(stdout);
}

}  // namespace norvalet::bench
