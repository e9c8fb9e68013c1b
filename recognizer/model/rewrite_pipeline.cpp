#include "recognizer/model/rewrite_pipeline.h"

#include "recognizer/model/cleanup_passes.h"

namespace tavix::detail {

// The fusion passes come with the operators they create; until then each is a place in the
// order that leaves the graph as it is.
void FuseQkvSlices(Graph&) {}
void FuseOperatorChains(Graph&) {}
void FusePointwiseDepthwise(Graph&) {}
void FuseConcatDualTranspose(Graph&) {}
void FuseConvTransposeChain(Graph&) {}
void FoldConvBnHardSwish(Graph&) {}
void FuseSeGateOnFusedConvs(Graph&) {}
void FuseConvGelu(Graph&) {}
void FuseExpandGeluProject(Graph&) {}
void FuseDepthwiseExpandGelu(Graph&) {}
void FuseDepthwisePointwiseActivation(Graph&) {}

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
