// A Conv and the GELU right after it that the main fusion pass left apart (the same pattern it
// tries, run again once the later passes have moved nodes together).
#include "recognizer/rewrite/chain_patterns.h"
#include "recognizer/rewrite/passes.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail {

void FuseConvGelu(Graph& graph) {
  if (!kernels::SwitchOptOut(kernels::switches::kDisableConvGeluFusion)) return;
  ChainScan scan(graph);
  scan.Run(TryConvGelu);
}

}  // namespace tavix::detail
