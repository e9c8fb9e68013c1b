// The executors' diagnostics, all off unless a switch is set: a per-operator time profile printed
// at the end of a run (DIRUV_PROFILE), a summary line of one named value when it is stored
// (DIRUV_CPU_CHECKPOINT) and a raw dump of its data (DIRUV_DUMP_TENSOR_FILE). They change no
// result.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "recognizer/model/graph.h"

namespace tavix::detail {

// One run's profile: milliseconds and executions per key.
class RunProfile {
 public:
  // Reads DIRUV_PROFILE (at the start of every run).
  static RunProfile FromEnvironment();

  bool on() const { return on_; }
  void Add(const std::string& key, std::chrono::steady_clock::duration elapsed);
  // The header, then "  <key> x<count>: <ms>" per key, most time first.
  std::string Report(const char* header) const;

 private:
  bool on_ = false;
  std::unordered_map<std::string, double> ms_;
  std::unordered_map<std::string, uint64_t> count_;
};

// The op type, or op type ":" name; `prefix` ("ctc:" for the recogniser) goes in front.
std::string ProfileKey(const Node& node, const std::string& prefix);

// Writes the data as raw native floats to the file DIRUV_DUMP_TENSOR_FILE names (truncating it),
// when that is set and the tensor has data; a file that cannot be opened is skipped.
void DumpTensorToFile(const Tensor& tensor);

// "CPU checkpoint <name> shape=<d>,... [range=<min>,<max>] values=<v>,...": at most 8 values; a
// tensor without data has no range ("range=none").
std::string CheckpointLine(const std::string& name, const Tensor& tensor, bool with_range);

// The value DIRUV_CPU_CHECKPOINT names, or empty when unset.
std::string CheckpointName();

}  // namespace tavix::detail
