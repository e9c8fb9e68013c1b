// Shape rules shared by the operators and executors.
#pragma once

#include <cstdint>
#include <vector>

namespace tavix::detail {

// axis + rank for a negative axis; outside [0, rank) fails with "axis out of range".
int NormalizeAxis(int axis, int rank);

// Multidirectional broadcast; "broadcast mismatch" when two aligned dims differ and neither is 1.
std::vector<int64_t> BroadcastShape(const std::vector<int64_t>& a, const std::vector<int64_t>& b);

// Row-major strides of a shape.
std::vector<uint64_t> RowMajorStrides(const std::vector<int64_t>& shape);

// Maps flat indices of a broadcast result to the flat index of one operand.
class BroadcastSourceIndex {
 public:
  BroadcastSourceIndex(const std::vector<int64_t>& result, const std::vector<int64_t>& operand);
  uint64_t operator()(uint64_t i) const;

 private:
  std::vector<int64_t> dims_;
  std::vector<uint64_t> result_strides_;
  std::vector<uint64_t> operand_strides_;  // 0 on axes the operand lacks or has as 1
};

}  // namespace tavix::detail
