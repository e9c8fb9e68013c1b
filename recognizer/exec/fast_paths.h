// The executors' fast paths: in-place and multi-node shortcuts offered every node before the
// ordinary dispatch. Each answers whether it completed the node. None is built yet, so every
// node takes the ordinary dispatch; the executors already call them where they belong.
#pragma once

#include <cstddef>

#include "recognizer/exec/run_state.h"

namespace tavix::detail {

inline bool TryGraphFastPaths(RunState&, const Node&, size_t /*position*/) { return false; }
inline bool TryConvolutionWave(RunState&, const Node&, size_t /*position*/) { return false; }
inline bool TryRecognizerFastPaths(RunState&, const Node&, size_t /*position*/) { return false; }

}  // namespace tavix::detail
