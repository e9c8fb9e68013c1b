/*
 * Adds up run times per key and formats them, builds the checkpoint line and writes a tensor's raw
 * floats to a file. A profile comes from FromEnvironment at the start of a run, is filled through
 * Add under keys made by ProfileKey, and is turned into text by Report. The report and the
 * checkpoint line are returned, not printed, so the caller decides where they go.
 */
#include "recognizer/exec/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "recognizer/runtime/switches.h"

namespace tavix::detail {

RunProfile RunProfile::FromEnvironment() {
  RunProfile p;
  p.on_ = kernels::SwitchPresent(kernels::switches::kProfile);
  return p;
}

void RunProfile::Add(const std::string& key, std::chrono::steady_clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Counting whole nanoseconds first keeps the fraction of a millisecond: 1500 microseconds are
  // 1,500,000 ns and add 1.5. A new key starts from zero.
  ms_[key] += static_cast<double>(ns) * 1e-6;
  ++count_[key];
}

std::string RunProfile::Report(const char* header) const {
  std::vector<std::pair<std::string, double>> rows(ms_.begin(), ms_.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::ostringstream out;
  out << header << "\n";
  // Add gives both maps the same keys, so count_.at finds an entry for each row.
  for (const auto& [key, ms] : rows)
    out << "  " << key << " x" << count_.at(key) << ": " << ms << "\n";
  return out.str();
}

std::string ProfileKey(const Node& node, const std::string& prefix) {
  return prefix + (node.name.empty() ? node.op_type : node.op_type + ":" + node.name);
}

void DumpTensorToFile(const Tensor& tensor) {
  const char* path = kernels::SwitchText(kernels::switches::kDumpTensorFile);
  if (path == nullptr || tensor.data.empty()) return;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  std::fwrite(tensor.data.data(), sizeof(float), tensor.data.size(), file);
  std::fclose(file);
}

std::string CheckpointLine(const std::string& name, const Tensor& tensor, bool with_range) {
  std::ostringstream out;
  out << "CPU checkpoint " << name << " shape=";
  for (int64_t d : tensor.shape) out << d << ",";
  if (with_range) {
    out << " range=";
    if (tensor.data.empty()) {
      out << "none";
    } else {
      // Dereferencing the two iterators needs at least one element, which the branch above
      // ensures.
      const auto [lo, hi] = std::minmax_element(tensor.data.begin(), tensor.data.end());
      out << *lo << "," << *hi;
    }
  }
  out << " values=";
  for (size_t i = 0; i < std::min<size_t>(8, tensor.data.size()); ++i) out << tensor.data[i] << ",";
  out << "\n";
  return out.str();
}

std::string CheckpointName() {
  const char* name = kernels::SwitchText(kernels::switches::kCpuCheckpoint);
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace tavix::detail
