// The shared ground of the engine's comparisons with the reference runtime: which jobs run, how
// their input tensors are made, and the file format both sides read and write (raw little-endian
// float32 beside a JSON of dims).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::reference {

struct RawTensor {
  std::vector<int64_t> dims;
  std::vector<float> data;
};

struct Job {
  std::string id;
  std::string model;  // path of the model file as installed
  std::vector<int64_t> dims;
  // Ask the reference for the Softmax input too, through a copy of the model with that value as
  // a second graph output; both engines then load that copy.
  bool with_logits = false;
};

std::vector<Job> Jobs();
// The benchmark shapes (pseudo-random inputs), shared with the reference's timing script.
std::vector<Job> BenchJobs();

// The job's input tensor, made the same way every time.
RawTensor MakeInput(const Job& job);

// The folder the fixture writes into, under the build tree.
std::string DataDir();

void WriteTensor(const std::string& stem, const RawTensor& tensor);  // stem.f32 + stem.json
RawTensor ReadTensor(const std::string& stem);

// Writes each job's input and jobs.json (what the reference scripts read).
void WriteInputs(const std::string& dir, const std::vector<Job>& jobs,
                 const std::string& logits_name);

}  // namespace tavix::reference
