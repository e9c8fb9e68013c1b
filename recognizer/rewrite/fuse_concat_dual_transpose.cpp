#include "recognizer/rewrite/passes.h"

namespace tavix::detail {

// Comes with the fused operator it creates; until then its place in the order leaves the graph
// as it is.
void FuseConcatDualTranspose(Graph&) {}

}  // namespace tavix::detail
