#include "recognizer/rewrite/rewrite_pipeline.h"

#include "recognizer/rewrite/passes.h"

namespace tavix::detail {

// The order list: each pass sees what the passes before it left.
void RewriteGraph(Graph& graph) {
  EliminateIdentities(graph);
  FoldInverseTransposes(graph);
  EliminateIdentities(graph);
  FuseQkvSlices(graph);
  FuseOperatorChains(graph);
  FuseOperatorChains(graph);  // chains whose head the first round fused
  FusePointwiseDepthwise(graph);
  FuseConcatDualTranspose(graph);
  FuseConvTransposeChain(graph);
  FoldConvBnHardSwish(graph);
  FuseSeGateOnFusedConvs(graph);
  FuseConvGelu(graph);
  FuseExpandGeluProject(graph);
  FuseDepthwiseExpandGelu(graph);
  FuseDepthwisePointwiseActivation(graph);
  DropUnusedInitializers(graph);
}

}  // namespace tavix::detail
