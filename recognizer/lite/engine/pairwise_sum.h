// Float summation in a fixed pairwise order, used wherever the lite engine sums float lists:
// the order of the additions is part of every result that uses it.
#pragma once

#include <cstddef>

namespace tavix::vesk {

float PairwiseSum(const float* a, size_t n);

}  // namespace tavix::vesk
