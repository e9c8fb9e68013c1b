#include "recognizer/ops/shape_rules.h"

#include <fmt/format.h>

#include "recognizer/model/graph.h"
#include "recognizer/ops/op_util.h"

namespace tavix::detail {

std::string DimsText(const std::vector<int64_t>& dims) {
  std::string text;
  for (int64_t d : dims) text += fmt::format("{},", d);
  return text;
}

int NormalizeAxis(int axis, int rank) {
  const int64_t a = axis < 0 ? static_cast<int64_t>(axis) + rank : axis;
  if (a < 0 || a >= rank) ThrowOnnxError("axis out of range");
  return static_cast<int>(a);
}

std::vector<int64_t> BroadcastShape(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  const size_t rank = std::max(a.size(), b.size());
  std::vector<int64_t> out(rank);
  for (size_t i = 0; i < rank; ++i) {
    const int64_t da = i + a.size() >= rank ? a[i + a.size() - rank] : 1;
    const int64_t db = i + b.size() >= rank ? b[i + b.size() - rank] : 1;
    if (da == db || db == 1) {
      out[i] = da;
    } else if (da == 1) {
      out[i] = db;
    } else {
      ThrowOnnxError("broadcast mismatch");
    }
  }
  return out;
}

std::vector<uint64_t> RowMajorStrides(const std::vector<int64_t>& shape) {
  std::vector<uint64_t> strides(shape.size(), 1);
  for (size_t i = shape.size(); i-- > 1;) {
    strides[i - 1] = strides[i] * static_cast<uint64_t>(shape[i]);
  }
  return strides;
}

BroadcastSourceIndex::BroadcastSourceIndex(const std::vector<int64_t>& result,
                                           const std::vector<int64_t>& operand)
    : dims_(result), result_strides_(RowMajorStrides(result)), operand_strides_(result.size()) {
  const std::vector<uint64_t> own = RowMajorStrides(operand);
  const size_t lead = result.size() - operand.size();
  for (size_t j = lead; j < result.size(); ++j) {
    operand_strides_[j] = operand[j - lead] == 1 ? 0 : own[j - lead];
  }
}

uint64_t BroadcastSourceIndex::operator()(uint64_t i) const {
  uint64_t index = 0;
  for (size_t j = 0; j < dims_.size(); ++j) {
    if (operand_strides_[j] == 0) continue;
    index += (i / result_strides_[j]) % static_cast<uint64_t>(dims_[j]) * operand_strides_[j];
  }
  return index;
}

}  // namespace tavix::detail
