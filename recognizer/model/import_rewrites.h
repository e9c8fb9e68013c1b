// Two rewrites of the import step that bring this export's spellings of two activations to the
// forms the fusion passes look for. Both keep every value the graph exports and every shape.
#pragma once

#include "recognizer/model/graph.h"

namespace tavix::detail {

// Removes "Mul" nodes whose one operand is an initializer of shape [] or [1] holding exactly
// 1.0; the readers of the product read the other operand. A [1] constant is removed only when
// the other operand is known to have a rank of at least 1, so that no shape changes. A product
// that is a graph output stays. Answers the number removed.
int RemoveMultiplicationsByOne(Graph& graph);

// x * Clip(x + 3, 0, 6) / 6 (constants of shape [] or [1], every intermediate value read only by
// the chain and not a graph output) becomes x * HardSigmoid(x; alpha 1/6, beta 0.5). Answers
// the number of chains rewritten.
int RewriteHardSwishChains(Graph& graph);

}  // namespace tavix::detail
